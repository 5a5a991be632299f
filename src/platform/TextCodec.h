// Conversions between the system's text encodings: UTF-8, wide text and narrow file names.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to wide text (one code point per wchar_t here); each malformed sequence becomes U+FFFD.
std::wstring Utf8ToWideText(std::string_view text);
// Wide text to UTF-8; values that are no Unicode scalar become U+FFFD.
std::string WideToUtf8Text(std::wstring_view text);
// Wide path to the narrow encoding the file system takes (UTF-8 on POSIX).
std::string WideToNarrowPath(std::wstring_view path);

}  // namespace platform
