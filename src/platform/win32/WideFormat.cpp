// Wide formatting where the runtime may follow either the Windows rules ("%s" wide) or the C
// standard's ("%s" narrow): the format is first rewritten so that every text conversion names
// its width ("%ls", "%lc"), which both read alike. Wide texts are copied unit by unit, so
// surrogate pairs pass through whole.
#include "platform/WideFormat.h"

#include <cstdio>
#include <cwchar>
#include <vector>

namespace platform {
namespace {

// The largest message formatted, in wide characters; a longer one is a formatting error.
constexpr size_t kLongestMessage = size_t{1} << 26;

}  // namespace

int FormatWideV(std::wstring& out, const wchar_t* format, va_list args) {
    out.clear();
    const std::wstring adapted = AdaptWideFormat(format);
    // The wide runtime reports a full buffer and a formatting error alike (a negative count),
    // so the buffer grows until the text fits or the bound is reached.
    std::vector<wchar_t> buffer(1024);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int written = std::vswprintf(buffer.data(), buffer.size(), adapted.c_str(), copy);
        va_end(copy);
        if (written >= 0 && static_cast<size_t>(written) < buffer.size()) {
            out.assign(buffer.data(), static_cast<size_t>(written));
            return written;
        }
        if (buffer.size() >= kLongestMessage) return -1;
        buffer.resize(buffer.size() * 4);
    }
}

}  // namespace platform
