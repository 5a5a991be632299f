// Conversions between the system's text encodings: UTF-8, wide text and narrow file names.
//
// The encoding policy: texts that cross the program's boundaries (the command-line hit, the
// settings file, the database, the upload) are UTF-8 in std::string; paths, log formats and
// texts handed to the system's wide calls are wide. Wide text is UTF-32 where wchar_t has 32
// bits (POSIX) and UTF-16 where it has 16 (Windows), where a code point above U+FFFF takes a
// surrogate pair. Narrow paths use the file system's own encoding: UTF-8 on POSIX, the ANSI
// code page on Windows.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to wide text; each malformed sequence becomes U+FFFD.
std::wstring Utf8ToWideText(std::string_view text);
// Wide text to UTF-8; values that are no Unicode scalar (a lone surrogate, for one) become U+FFFD.
std::string WideToUtf8Text(std::wstring_view text);
// Wide path to the narrow encoding the file system takes; characters that encoding lacks are lost.
std::string WideToNarrowPath(std::wstring_view path);

}  // namespace platform
