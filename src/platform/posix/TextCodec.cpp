/*
 * Converts between UTF-8 and wide strings that hold one code point in each wchar_t. The text pair
 * goes straight through the UTF-8 helpers, while the path pair also carries bytes that do not
 * decode, so a file name that is not valid UTF-8 survives the trip to wide text and back. The last
 * two functions are the path pair under other names.
 */
#include "platform/TextCodec.h"

#include <cstdint>

#include "platform/Utf8.h"

namespace platform {
namespace {

using utf8::AppendUtf8;
using utf8::DecodeOne;

// Lone surrogates U+DC80..U+DCFF stand for the bytes 0x80..0xFF of an ill-formed path.
constexpr char32_t kEscapeBase = 0xDC80;

}  // namespace

std::wstring Utf8ToWideText(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    utf8::DecodeEach(text, [&out](char32_t cp) { out += static_cast<wchar_t>(cp); });
    return out;
}

std::string WideToUtf8Text(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) AppendUtf8(out, static_cast<char32_t>(static_cast<uint32_t>(c)));
    return out;
}

std::wstring NarrowPathToWide(std::string_view path) {
    std::wstring out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        char32_t cp = 0;
        bool valid = false;
        const size_t length = DecodeOne(path, i, cp, valid);
        if (valid) {
            out += static_cast<wchar_t>(cp);
        } else {
            // Each ill-formed byte gets a unit of its own: 0xE9 becomes 0xDC80 + 0xE9 - 0x80 =
            // 0xDCE9.
            for (size_t k = 0; k < length; ++k)
                out += static_cast<wchar_t>(kEscapeBase + static_cast<uint8_t>(path[i + k]) - 0x80);
        }
        i += length;
    }
    return out;
}

std::string WideToNarrowPath(std::wstring_view path) {
    std::string out;
    out.reserve(path.size());
    for (wchar_t c : path) {
        const auto cp = static_cast<char32_t>(static_cast<uint32_t>(c));
        // Only these 128 values turn back into raw bytes: 0xDCE9 gives 0xE9 again.
        if (cp >= kEscapeBase && cp < kEscapeBase + 0x80)
            out += static_cast<char>(cp - kEscapeBase + 0x80);
        else
            AppendUtf8(out, cp);
    }
    return out;
}

std::wstring PathTextToWide(std::string_view path) { return NarrowPathToWide(path); }

std::string WideToSqlitePath(std::wstring_view path) { return WideToNarrowPath(path); }

}  // namespace platform
