/*
 * Decodes, checks and encodes UTF-8 one code point at a time. The decoder reports a verdict and
 * the number of bytes consumed, at least one even for bad input, so a caller that adds it to its
 * index moves on. The well-formedness check is built on that decoder, while the encoder works
 * alone.
 */
#include "platform/Utf8.h"

#include <cstdint>

namespace platform::utf8 {

// `i` must be below `text.size()`. Use `cp` only when `valid` comes back true: a refused lead byte
// leaves it untouched, a broken sequence leaves it half built.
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
    // Bounds of the second byte, narrowed for some leads to refuse overlong forms too: E0 80 fails
    // because E0 needs at least A0.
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
        // The offending byte is not counted, so decoding can restart on it: E2 41 answers 1, and
        // 41 is read next as "A".
        if (b < min || b > max) return k;
        cp = (cp << 6) | (b & 0x3F);
    }
    valid = true;
    return k;
}

bool IsWellFormed(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        bool valid = false;
        i += DecodeOne(text, i, cp, valid);
        if (!valid) return false;
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For U+20AC the top four bits give E2, the next six 82 and the last six AC.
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

}  // namespace platform::utf8
