// UTF-8 sequences, decoded and encoded the same way by every backend's text conversions, so that
// malformed input is replaced alike on every system (one U+FFFD per maximal ill-formed subpart).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the sequence that starts at text[i] (i < text.size()). Answers its length and sets
// `cp` with `valid` true; for an ill-formed sequence answers the length of its maximal ill-formed
// prefix (at least 1) with `valid` false.
size_t DecodeOne(std::string_view text, size_t i, char32_t& cp, bool& valid);

// Calls `emit(cp)` for each code point of `text` in order, with U+FFFD in place of each maximal
// ill-formed subpart: the one decoding loop of every backend's UTF-8 to wide text.
template <typename Emit>
void DecodeEach(std::string_view text, Emit&& emit) {
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        bool valid = false;
        i += DecodeOne(text, i, cp, valid);
        emit(valid ? cp : kReplacement);
    }
}

// True when `text` is well-formed UTF-8 throughout (no surrogate, no overlong form, nothing
// above U+10FFFF).
bool IsWellFormed(std::string_view text);

// Appends the UTF-8 form of `cp`; a surrogate or a value above U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace platform::utf8
