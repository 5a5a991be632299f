#include "platform/WideFormat.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>

namespace platform {

int FormatWideV(std::wstring& out, const wchar_t* format, va_list args) {
    out.clear();
    const std::wstring adapted = AdaptWideFormat(format);
    wchar_t* buffer = nullptr;
    size_t length = 0;
    FILE* stream = open_wmemstream(&buffer, &length);
    if (stream == nullptr) return -1;
    va_list copy;
    va_copy(copy, args);
    const int written = vfwprintf(stream, adapted.c_str(), copy);
    va_end(copy);
    const bool closed = std::fclose(stream) == 0;
    std::unique_ptr<wchar_t, decltype(&std::free)> owned(buffer, &std::free);
    if (written < 0 || !closed) return written < 0 ? written : -1;
    out.assign(buffer, length);
    return written;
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
