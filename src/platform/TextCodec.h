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
// Paths. A POSIX path is a string of bytes, usually but not always UTF-8; the two functions
// below map it to wide text and back without loss. Valid UTF-8 decodes as usual; each byte of
// an ill-formed sequence becomes the lone surrogate U+DC80 + (byte - 0x80) (only bytes from
// 0x80 up are ever ill-formed), which no decoder produces and WideToNarrowPath turns back into
// that byte. Such a wide path is for the file system only: as text (UTF-8) it shows U+FFFD.
std::wstring NarrowPathToWide(std::string_view path);
// Wide path to the narrow bytes the file system takes; the exact inverse of NarrowPathToWide.
std::string WideToNarrowPath(std::wstring_view path);
// A path held as text, as GetEnvironmentVariable and DefaultSettingsPath answer it, to the wide
// path it names: where that text is the file system's own bytes (POSIX) as NarrowPathToWide, so
// every byte survives; where it is UTF-8 (Windows) as Utf8ToWideText.
std::wstring PathTextToWide(std::string_view path);
// The file name SQLite takes for the wide path: the file system's bytes on POSIX (the same as
// WideToNarrowPath), UTF-8 where the engine expects it (Windows).
std::string WideToSqlitePath(std::wstring_view path);

}  // namespace platform
