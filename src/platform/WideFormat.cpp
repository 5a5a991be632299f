// The format rewriting that every backend's wide formatting starts from: each text conversion
// is made to name its width ("%s" becomes "%ls", "%c" becomes "%lc"), which the Windows rules
// and the C standard's read alike; and narrow formatting, which every runtime does alike.
#include "platform/WideFormat.h"

#include <cstdio>
#include <cwchar>

namespace platform {

std::wstring AdaptWideFormat(const wchar_t* format) {
    std::wstring out;
    if (format == nullptr) return out;
    for (const wchar_t* p = format; *p != L'\0';) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        out += *p++;  // '%'
        if (*p == L'%') {
            out += *p++;
            continue;
        }
        // Flags, field width, precision.
        while (*p != L'\0' && std::wcschr(L"-+ #0'", *p) != nullptr) out += *p++;
        while ((*p >= L'0' && *p <= L'9') || *p == L'*') out += *p++;
        if (*p == L'.') {
            out += *p++;
            while ((*p >= L'0' && *p <= L'9') || *p == L'*') out += *p++;
        }
        bool hasLength = false;
        while (*p != L'\0' && std::wcschr(L"hlLqjzt", *p) != nullptr) {
            out += *p++;
            hasLength = true;
        }
        if (*p == L'\0') break;
        // In a wide format "%s" and "%c" take wide arguments: "%ls" and "%lc" say so everywhere.
        if (!hasLength && (*p == L's' || *p == L'c')) out += L'l';
        out += *p++;
    }
    return out;
}

int FormatNarrowV(std::string& out, const char* format, va_list args) {
    out.clear();
    va_list sizing;
    va_copy(sizing, args);
    const int needed = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (needed < 0) return needed;
    out.resize(static_cast<size_t>(needed) + 1);
    va_list copy;
    va_copy(copy, args);
    const int written = std::vsnprintf(out.data(), out.size(), format, copy);
    va_end(copy);
    out.resize(written < 0 ? 0 : static_cast<size_t>(written));
    return written;
}

}  // namespace platform
