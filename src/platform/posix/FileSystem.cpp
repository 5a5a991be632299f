#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/BoundedRead.h"
#include "platform/Environment.h"
#include "platform/TextCodec.h"
#include "platform/posix/OwnFileOpen.h"

namespace platform {
namespace {

std::string Narrow(const std::wstring& path) { return WideToNarrowPath(path); }

// Every account of the data folder's group shares what the program creates: folders are
// group-writable and set-group-id (new entries take the folder's group), files are read and
// written by owner and group.
constexpr mode_t kSharedFolderMode = 02770;
constexpr mode_t kSharedFileMode = 0660;

// Win32 error codes for the errno values a file creation can meet.
int32_t Win32CodeFromErrno(int err) {
    switch (err) {
        case 0: return 0;
        case EEXIST: return 80;  // ERROR_FILE_EXISTS
        case EACCES:
        case EPERM: return 5;  // ERROR_ACCESS_DENIED
        case ENOENT:
        case ENOTDIR: return 3;  // ERROR_PATH_NOT_FOUND
        case ENOSPC:
        case EDQUOT: return 112;        // ERROR_DISK_FULL
        case EROFS: return 19;          // ERROR_WRITE_PROTECT
        case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
        case EMFILE:
        case ENFILE: return 4;    // ERROR_TOO_MANY_OPEN_FILES
        case ELOOP: return 1921;  // ERROR_CANT_RESOLVE_FILENAME
        case EINVAL: return 87;   // ERROR_INVALID_PARAMETER
        default: return 29;       // ERROR_WRITE_FAULT
    }
}

// What a failed look at or opening of a small file found.
SmallFileStatus SmallFileStatusOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return SmallFileStatus::Missing;
        case EACCES:
        case EPERM: return SmallFileStatus::Denied;
        default: return SmallFileStatus::Failed;
    }
}

}  // namespace

std::wstring CommonAppDataFolder() {
    // Set but empty counts as unset, as for TALLYBOOK_CONFIG.
    std::string folder = GetEnvironmentVariable("TALLYBOOK_COMMON_APPDATA").value_or("");
    if (folder.empty()) folder = "/var/lib";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return NarrowPathToWide(folder);
}

bool IsFolder(const std::wstring& path) {
    struct stat st {};
    return lstat(Narrow(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EntryExists(const std::wstring& path) {
    struct stat st {};
    return lstat(Narrow(path).c_str(), &st) == 0;
}

bool MakeFolder(const std::wstring& path) {
    const std::string narrow = Narrow(path);
    // Created no wider than the shared mode (the umask can only narrow it), then given exactly
    // that mode through a descriptor of the folder just made.
    if (mkdir(narrow.c_str(), 0770) != 0) return false;
    const posix::UniqueFd folder(open(narrow.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder) fchmod(folder.get(), kSharedFolderMode);
    return true;
}

void SetNormalAttributes(const std::wstring&) {}

std::optional<std::uint64_t> RegularFileSize(const std::wstring& path) {
    struct stat st {};
    if (lstat(Narrow(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

int32_t CreateRestrictedFile(const std::wstring& path) {
    // Exclusive creation never follows a symbolic link; the mode is set explicitly
    // afterwards so that the umask cannot widen or narrow it.
    const int fd = open(Narrow(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSharedFileMode);
    if (fd < 0) return Win32CodeFromErrno(errno);
    int err = 0;
    if (fchmod(fd, kSharedFileMode) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    return Win32CodeFromErrno(err);
}

OwnFileState InspectOwnFileNarrow(const std::string& path) {
    switch (posix::InspectOwnFile(path)) {
        case posix::OwnFileCheck::Missing: return OwnFileState::Missing;
        case posix::OwnFileCheck::Plain: return OwnFileState::Plain;
        case posix::OwnFileCheck::Foreign: break;
    }
    return OwnFileState::Foreign;
}

OwnFileState InspectOwnFile(const std::wstring& path) { return InspectOwnFileNarrow(Narrow(path)); }

bool AppendToFile(const std::wstring& path, std::string_view bytes) {
    const std::string narrow = Narrow(path);
    posix::OwnFileOpen file = posix::OpenOwnFile(narrow, O_WRONLY | O_APPEND, 0);
    if (!file.fd && !file.foreign && file.error == ENOENT) {
        // A new file gets owner and group access whatever the umask; when another writer
        // made it in between, its file is used as it is.
        file = posix::OpenOwnFile(narrow, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, kSharedFileMode);
        if (file.fd)
            fchmod(file.fd.get(), kSharedFileMode);
        else if (!file.foreign && file.error == EEXIST)
            file = posix::OpenOwnFile(narrow, O_WRONLY | O_APPEND, 0);
    }
    if (!file.fd) return false;
    const int fd = file.fd.get();
    // O_APPEND puts the whole record at the current end in one write; a regular file
    // takes it whole, so records of concurrent writers never interleave.
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (close(file.fd.release()) != 0) ok = false;
    return ok;
}

// A line feed is the whole line end here.
bool AppendTextToFile(const std::wstring& path, std::string_view text) { return AppendToFile(path, text); }

SmallFile ReadSmallFile(const std::wstring& path, std::size_t maxBytes) {
    const std::string narrow = Narrow(path);
    SmallFile result;
    // Looked at before opening, so that opening a device has no effect of its own; O_NONBLOCK
    // keeps a fifo swapped in meanwhile from blocking the open, and fstat settles what was opened.
    struct stat info {};
    if (stat(narrow.c_str(), &info) != 0) {
        result.status = SmallFileStatusOfErrno(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = SmallFileStatus::NotRegular;
        return result;
    }
    const posix::UniqueFd fd(open(narrow.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        result.status = SmallFileStatusOfErrno(errno);
        return result;
    }
    if (fstat(fd.get(), &info) != 0) return result;
    if (!S_ISREG(info.st_mode)) {
        result.status = SmallFileStatus::NotRegular;
        return result;
    }
    // (A negative size, which no regular file has, turns into one far over any limit.)
    return ReadBoundedFile(static_cast<std::uint64_t>(info.st_size), maxBytes, [&](char* into, std::size_t room) {
        for (;;) {
            const ssize_t n = read(fd.get(), into, room);
            if (n >= 0 || errno != EINTR) return n;
        }
    });
}

}  // namespace platform
