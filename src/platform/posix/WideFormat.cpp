/*
 * Formats wide text of unknown length by printing into a memory stream that grows as needed; out
 * stays empty on failure.
 */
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
    // Closing flushes the stream and settles buffer and length, so both are read only after it.
    const bool closed = std::fclose(stream) == 0;
    std::unique_ptr<wchar_t, decltype(&std::free)> owned(buffer, &std::free);
    if (written < 0 || !closed) return written < 0 ? written : -1;
    out.assign(buffer, length);
    return written;
}

}  // namespace platform
