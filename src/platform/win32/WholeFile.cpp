#include "platform/WholeFile.h"

#include <utility>

#include "platform/TextCodec.h"
#include "platform/win32/Windows.h"

namespace platform {

using win32_detail::ScopedHandle;

namespace {

SmallFileStatus StatusOfError(DWORD error) {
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

SmallFile ReadSmallFile(const std::string& path, std::size_t maxBytes) {
    SmallFile result;
    const std::wstring wide = Utf8ToWideText(path);
    // A folder cannot be opened as a file at all; it is told apart first so that it is named as
    // what it is rather than as a refusal.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.status = SmallFileStatus::NotRegular;
        return result;
    }
    ScopedHandle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        result.status = StatusOfError(GetLastError());
        return result;
    }
    // Pipes and character devices (NUL, CON, COM1, ...) are not read: they may never end.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        result.status = SmallFileStatus::NotRegular;
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(file.get(), &info)) return result;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.status = SmallFileStatus::NotRegular;
        return result;
    }
    const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > maxBytes) {
        result.status = SmallFileStatus::TooLarge;
        return result;
    }

    // One byte more than the limit is asked for, so a file that grew meanwhile is still caught.
    std::string bytes(maxBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled), &read, nullptr))
            return result;
        if (read == 0) break;
        filled += read;
    }
    if (filled > maxBytes) {
        result.status = SmallFileStatus::TooLarge;
        return result;
    }
    bytes.resize(filled);
    result.status = SmallFileStatus::Read;
    result.bytes = std::move(bytes);
    return result;
}

}  // namespace platform
