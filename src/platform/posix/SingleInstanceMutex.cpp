#include "platform/SingleInstanceMutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/TextCodec.h"

namespace platform {
namespace {

// Open-file-description locks belong to the open file, not to the process: two objects of one
// process then meet like two processes, and closing one descriptor keeps the other's lock.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kSetLockWait = F_OFD_SETLKW;
constexpr int kGetLock = F_OFD_GETLK;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kSetLockWait = F_SETLKW;
constexpr int kGetLock = F_GETLK;
#endif

// Owner and group, like the store: whoever can open the file can hold the mutex.
constexpr mode_t kLockFileMode = 0660;

// Locks the whole file; true when the lock was obtained.
bool LockWholeFile(int fd, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however long the file gets
    lock.l_pid = 0;  // required for open-file-description locks
    for (;;) {
        if (fcntl(fd, wait ? kSetLockWait : kSetLock, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Closes the descriptor it owns.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string LockFilePath(const std::wstring& name, const std::wstring& folder) {
    std::string path = WideToNarrowPath(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    return path + SingleInstanceMutex::LockFileName(name);
}

bool IsPlainFileNameChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' ||
           c == L'_' || c == L'.';
}

}  // namespace

std::string SingleInstanceMutex::LockFileName(const std::wstring& name) {
    std::string file;
    for (const wchar_t c : name) {
        if (IsPlainFileNameChar(c)) {
            file += static_cast<char>(c);
            continue;
        }
        char code[16];
        const auto value = static_cast<unsigned long>(static_cast<uint32_t>(c));
        if (value <= 0xFF)
            std::snprintf(code, sizeof code, "%%%02lX", value);
        else
            std::snprintf(code, sizeof code, "%%u%06lX", value);
        file += code;
    }
    return file + ".lock";
}

MutexOpenResult SingleInstanceMutex::Create(const std::wstring& name, const std::wstring& folder) {
    if (IsHeld() || name.empty()) return MutexOpenResult::Failed;

    const std::string path = LockFilePath(name, folder);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
    if (fd < 0) return MutexOpenResult::Failed;
    // The umask may have changed the mode; only the owner can set it again, and for
    // anybody else the file already has the mode its owner gave it.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return MutexOpenResult::Failed;
    }
    if (st.st_uid == geteuid() && (st.st_mode & 0777) != kLockFileMode) fchmod(fd, kLockFileMode);

    MutexOpenResult result;
    if (LockWholeFile(fd, F_WRLCK, false)) {
        // Nobody held it: keep it, now shared, so that later instances see it exist.
        // Converting the lock is atomic: no other process can slip in between.
        result = MutexOpenResult::Created;
        if (!LockWholeFile(fd, F_RDLCK, false)) {
            close(fd);
            return MutexOpenResult::Failed;
        }
    } else if (errno == EAGAIN || errno == EACCES) {
        // Held by someone. The holder that just created it may still be converting its
        // exclusive lock, so wait for the shared one.
        result = MutexOpenResult::AlreadyExisted;
        if (!LockWholeFile(fd, F_RDLCK, true)) {
            close(fd);
            return MutexOpenResult::Failed;
        }
    } else {
        close(fd);
        return MutexOpenResult::Failed;
    }
    handle_ = fd;
    return result;
}

MutexProbeResult SingleInstanceMutex::Probe(const std::wstring& name, const std::wstring& folder) {
    if (name.empty()) return MutexProbeResult::Unknown;
    // Opened for reading only and never created; asking which lock would block an exclusive
    // one takes none.
    const FileDescriptor fd(open(LockFilePath(name, folder).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? MutexProbeResult::Free : MutexProbeResult::Unknown;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    if (fcntl(fd.get(), kGetLock, &lock) != 0) return MutexProbeResult::Unknown;
    return lock.l_type == F_UNLCK ? MutexProbeResult::Free : MutexProbeResult::Held;
}

SingleInstanceMutex::~SingleInstanceMutex() {
    if (IsHeld()) close(static_cast<int>(handle_));
}

}  // namespace platform
