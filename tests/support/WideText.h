// Windows-only test helpers: UTF-8 texts to and from the UTF-16 texts that Win32 calls take.
// Invalid input is converted with the system's replacement character; nothing throws.
#pragma once

#ifdef _WIN32
#include <string>

namespace testsupport {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

}  // namespace testsupport
#endif
