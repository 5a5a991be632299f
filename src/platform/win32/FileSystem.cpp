#include "platform/FileSystem.h"

#include "platform/BoundedRead.h"
#include "platform/Environment.h"
#include "platform/TextCodec.h"
#include "platform/win32/Windows.h"

#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>

namespace platform {
namespace {

using win32::IsOwnOpenedFile;
using win32::ScopedHandle;

// The restricted file's access list: deny guests and anonymous logons everything, allow
// authenticated users all, read, write and execute, allow administrators all; every entry
// inherited by objects and containers. The blanks between the entries are only for reading:
// some SDDL parsers stop at the first one, so they are removed before conversion.
constexpr const wchar_t* kRestrictedAccessList =
    L"D: (D;OICI;GA;;;BG) (D;OICI;GA;;;AN) (A;OICI;GAGRGWGX;;;AU) (A;OICI;GA;;;BA) ";

std::wstring WithoutBlanks(const wchar_t* text) {
    std::wstring out;
    for (const wchar_t* p = text; *p != L'\0'; ++p)
        if (*p != L' ') out += *p;
    return out;
}

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

struct FindCloser {
    void operator()(HANDLE search) const { FindClose(search); }
};

// The attributes of the entry at `path` as a directory search reports them; false when there
// is none. A search pattern names no single entry, so wildcards answer false.
bool FindEntry(const std::wstring& path, DWORD& attributes) {
    if (path.empty() || path.find_first_of(L"*?") != std::wstring::npos) return false;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    const std::unique_ptr<void, FindCloser> closer(search);
    attributes = found.dwFileAttributes;
    return true;
}

// The folder part of `path` (up to its last separator); empty when there is none.
std::wstring ParentFolder(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

std::wstring CommonAppDataFolder() {
    std::wstring folder;
    if (const auto fromEnvironment = GetEnvironmentVariable("TALLYBOOK_COMMON_APPDATA");
        fromEnvironment && !fromEnvironment->empty()) {
        folder = Utf8ToWideText(*fromEnvironment);
    } else {
        // Asked without creating it; when the system gives no path the buffer stays empty.
        wchar_t buffer[MAX_PATH] = {};
        SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer);
        buffer[MAX_PATH - 1] = L'\0';
        folder = buffer;
    }
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder;
}

bool IsFolder(const std::wstring& path) {
    // A folder counts only with the directory attribute alone: one that is also read-only,
    // hidden, archived or anything else does not.
    DWORD attributes = 0;
    return FindEntry(path, attributes) && attributes == FILE_ATTRIBUTE_DIRECTORY;
}

bool EntryExists(const std::wstring& path) {
    DWORD attributes = 0;
    return FindEntry(path, attributes);
}

bool MakeFolder(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != FALSE; }

void SetNormalAttributes(const std::wstring& path) { SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL); }

std::wstring RestrictedAccessListSddl() { return WithoutBlanks(kRestrictedAccessList); }

int32_t CreateRestrictedFile(const std::wstring& path) {
    const std::wstring sddl = RestrictedAccessListSddl();
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr)) return -1;
    const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor.get();
    attributes.bInheritHandle = FALSE;
    ScopedHandle file(
        CreateFileW(path.c_str(), GENERIC_ALL, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD error = file.valid() ? ERROR_SUCCESS : GetLastError();
    file.Reset();
    return static_cast<int32_t>(error);
}

namespace {

// Whether a file may be created in `folder`: it is a folder reached at its own path, so that a
// file made there cannot appear behind a link in somebody else's folder.
bool MayCreateIn(const std::wstring& folder) {
    if (folder.empty()) return false;
    // A folder opens only with backup semantics; a junction or link opens as itself; asking for
    // no access changes nothing there.
    const ScopedHandle handle(CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    return handle.valid() && GetFileInformationByHandle(handle.get(), &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
           win32::OpenedAtPath(handle.get(), folder);
}

// Opens `path` for appending: a new file when nothing is there (never through a link that names a
// missing file), else the file there as it is (a reparse point as itself, never followed).
ScopedHandle OpenForAppend(const std::wstring& path, bool missing) {
    const auto open = [&](DWORD disposition) {
        return ScopedHandle(CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    if (missing) {
        ScopedHandle created = open(CREATE_NEW);
        if (created.valid() || GetLastError() != ERROR_FILE_EXISTS) return created;
    }
    return open(OPEN_EXISTING);  // there already, or made by another writer meanwhile
}

}  // namespace

bool win32::IsOwnOpenedFile(HANDLE file, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information)) return false;
    if (information.dwFileAttributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return false;
    if (information.nNumberOfLinks != 1) return false;
    return OpenedAtPath(file, path);
}

bool AppendToFile(const std::wstring& path, std::string_view bytes) {
    const OwnFileState state = InspectOwnFile(path);
    if (state == OwnFileState::Foreign) return false;
    // Checked before anything is created: the check of the opened file below comes too late for
    // a file that this call would make through a linked folder.
    if (state == OwnFileState::Missing && !MayCreateIn(ParentFolder(path))) return false;
    // Append-only access puts every write at the current end of the file, so records of
    // concurrent writers never overwrite each other; others may read, write or delete it meanwhile.
    // What was opened is checked before the write, since the name may have changed hands since
    // it was looked at.
    ScopedHandle file = OpenForAppend(path, state == OwnFileState::Missing);
    if (!file.valid() || !IsOwnOpenedFile(file.get(), path)) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

OwnFileState InspectOwnFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? OwnFileState::Missing
                                                                              : OwnFileState::Foreign;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return OwnFileState::Foreign;
    const std::wstring folder = ParentFolder(path);
    if (!folder.empty()) {
        const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
        if (folderAttributes != INVALID_FILE_ATTRIBUTES && (folderAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return OwnFileState::Foreign;
    }
    // A second name (hard link) makes the file somebody else's too. Opened for no access at
    // all, so nothing about the file changes.
    ScopedHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return OwnFileState::Foreign;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information)) return OwnFileState::Foreign;
    return information.nNumberOfLinks == 1 ? OwnFileState::Plain : OwnFileState::Foreign;
}

OwnFileState InspectOwnFileNarrow(const std::string& path) {
    // The database engine names files in UTF-8 on Windows.
    return InspectOwnFile(Utf8ToWideText(path));
}

std::optional<std::uint64_t> RegularFileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool AppendTextToFile(const std::wstring& path, std::string_view text) {
    // As a text-mode stream writes it: each line feed becomes CR LF, whatever precedes it.
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    return AppendToFile(path, lines);
}

namespace {

// What a failed opening of a small file found.
SmallFileStatus SmallFileStatusOfError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH: return SmallFileStatus::Missing;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return SmallFileStatus::Denied;
        default: return SmallFileStatus::Failed;
    }
}

}  // namespace

SmallFile ReadSmallFile(const std::wstring& path, std::size_t maxBytes) {
    SmallFile result;
    // A folder cannot be opened as a file at all; it is told apart first so that it is named as
    // what it is rather than as a refusal.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.status = SmallFileStatus::NotRegular;
        return result;
    }
    const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        result.status = SmallFileStatusOfError(GetLastError());
        return result;
    }
    // Pipes and character devices (NUL, CON, COM1, ...) are not read: they may never end.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        result.status = SmallFileStatus::NotRegular;
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return result;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.status = SmallFileStatus::NotRegular;
        return result;
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return ReadBoundedFile(size, maxBytes, [&](char* into, std::size_t room) -> long long {
        DWORD read = 0;
        if (!ReadFile(file.get(), into, static_cast<DWORD>(room), &read, nullptr)) return -1;
        return read;
    });
}

}  // namespace platform

namespace platform::win32 {

namespace {

// `path` as the system spells it in full, for comparing with the path of an opened file.
std::wstring FullPath(const std::wstring& path) {
    std::wstring text = path.rfind(L"\\\\?\\", 0) == 0 ? path.substr(4) : path;
    const DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
    full.resize(length < needed ? length : 0);
    return full;
}

}  // namespace

bool OpenedAtPath(HANDLE object, const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length =
        GetFinalPathNameByHandleW(object, buffer, MAX_PATH * 4, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= MAX_PATH * 4) return false;
    const std::wstring opened = FullPath(std::wstring(buffer, length));
    const std::wstring expected = FullPath(path);
    return !expected.empty() && CompareStringOrdinal(opened.c_str(), static_cast<int>(opened.size()), expected.c_str(),
                                                     static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace platform::win32
