/*
 * Converts between UTF-8 and UTF-16 in two passes, one that asks for the size and one that fills
 * the buffer.
 */
#include "support/WideText.h"

#ifdef _WIN32
#include <windows.h>

namespace testsupport {

std::wstring Widen(const std::string& utf8) {
    // Win32 rejects a length of 0, so empty text returns early. Passing the length keeps embedded
    // NULs and adds no terminator.
    if (utf8.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string Narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(), size, nullptr,
                            nullptr);
    return narrow;
}

}  // namespace testsupport
#endif
