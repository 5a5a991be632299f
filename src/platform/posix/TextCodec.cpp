#include "platform/TextCodec.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Lone surrogates U+DC80..U+DCFF stand for the bytes 0x80..0xFF of an ill-formed path.
constexpr char32_t kEscapeBase = 0xDC80;

// Length of the valid sequence starting at text[i], or the length of its maximal
// ill-formed prefix (at least 1) with `valid` false.
size_t DecodeOne(std::string_view text, size_t i, char32_t& cp, bool& valid) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b0 = byte(i);
    valid = false;
    if (b0 < 0x80) {
        cp = b0;
        valid = true;
        return 1;
    }
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 1;
    }
    size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= text.size()) return k;
        const uint8_t b = byte(i + k);
        const uint8_t min = (k == 1) ? lo : 0x80;
        const uint8_t max = (k == 1) ? hi : 0xBF;
        if (b < min || b > max) return k;
        cp = (cp << 6) | (b & 0x3F);
    }
    valid = true;
    return k;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::wstring Utf8ToWideText(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        bool valid = false;
        i += DecodeOne(text, i, cp, valid);
        out += static_cast<wchar_t>(valid ? cp : kReplacement);
    }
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
        if (cp >= kEscapeBase && cp < kEscapeBase + 0x80)
            out += static_cast<char>(cp - kEscapeBase + 0x80);
        else
            AppendUtf8(out, cp);
    }
    return out;
}

std::string WideToSqlitePath(std::wstring_view path) { return WideToNarrowPath(path); }

}  // namespace platform
