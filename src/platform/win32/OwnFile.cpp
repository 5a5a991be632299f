// The program's own files on Windows: what stands at their names, their sizes, and the narrow
// path forms that the file system and the database engine take.
#include "platform/FileSystem.h"
#include "platform/SingleInstanceMutex.h"
#include "platform/TextCodec.h"
#include "platform/win32/Windows.h"

namespace platform {

using win32_detail::ScopedHandle;

namespace {

// The folder part of `path` (up to its last separator); empty when there is none.
std::wstring ParentFolder(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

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
    BY_HANDLE_FILE_INFORMATION information {};
    if (!GetFileInformationByHandle(file.get(), &information)) return OwnFileState::Foreign;
    return information.nNumberOfLinks == 1 ? OwnFileState::Plain : OwnFileState::Foreign;
}

OwnFileState InspectOwnFileNarrow(const std::string& path) {
    // The database engine names files in UTF-8 on Windows.
    return InspectOwnFile(Utf8ToWideText(path));
}

std::optional<std::uint64_t> RegularFileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::wstring NarrowPathToWide(std::string_view path) {
    // The ANSI code page, the inverse of WideToNarrowPath.
    if (path.empty()) return {};
    const int length = static_cast<int>(path.size());
    const int needed = MultiByteToWideChar(CP_ACP, 0, path.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring out(static_cast<size_t>(needed), L'\0');
    const int written = MultiByteToWideChar(CP_ACP, 0, path.data(), length, out.data(), needed);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

std::string WideToSqlitePath(std::wstring_view path) { return WideToUtf8Text(path); }

MutexProbeResult SingleInstanceMutex::Probe(const std::wstring& name, const std::wstring&) {
    if (name.empty()) return MutexProbeResult::Unknown;
    ScopedHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
    if (mutex.valid()) return MutexProbeResult::Held;
    return GetLastError() == ERROR_FILE_NOT_FOUND ? MutexProbeResult::Free : MutexProbeResult::Unknown;
}

}  // namespace platform
