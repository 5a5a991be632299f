// printf-style formatting of wide texts with the Windows runtime's rules ("%s" takes a wide text).
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

// Rewrites a Windows-style wide format for this runtime: "%s" and "%c" become the wide forms.
std::wstring AdaptWideFormat(const wchar_t* format);

// Formats into `out`; returns the number of wide characters, negative on a formatting error.
int FormatWideV(std::wstring& out, const wchar_t* format, va_list args);
// Formats a narrow text into `out`; returns its length, negative on a formatting error.
int FormatNarrowV(std::string& out, const char* format, va_list args);

}  // namespace platform
