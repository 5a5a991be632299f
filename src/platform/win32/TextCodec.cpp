// Text conversions where wchar_t holds UTF-16: code points above U+FFFF take a surrogate pair.
// UTF-8 is decoded here rather than by MultiByteToWideChar so that malformed input is replaced
// exactly as on every other system (one U+FFFD per maximal ill-formed subpart).
#include "platform/TextCodec.h"

#include <cstdint>

#include "platform/Utf8.h"
#include "platform/win32/Windows.h"

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == 2, "the win32 backend expects UTF-16 wide text");

using utf8::AppendUtf8;
using utf8::kReplacement;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUtf16(std::wstring& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<wchar_t>(cp);
        return;
    }
    cp -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (cp >> 10));
    out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
}

}  // namespace

std::wstring Utf8ToWideText(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    utf8::DecodeEach(text, [&out](char32_t cp) { AppendUtf16(out, cp); });
    return out;
}

std::string WideToUtf8Text(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = static_cast<uint16_t>(text[i]);
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(static_cast<uint16_t>(text[i + 1]))) {
            const char32_t low = static_cast<uint16_t>(text[++i]);
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(out, kReplacement);  // a surrogate without its partner is no scalar
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string WideToNarrowPath(std::wstring_view path) {
    // The ANSI code page, as the runtime's narrow file functions take it; characters it
    // cannot represent become its default character.
    if (path.empty()) return {};
    const int length = static_cast<int>(path.size());
    const int needed = WideCharToMultiByte(CP_ACP, 0, path.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(static_cast<size_t>(needed), '\0');
    const int written = WideCharToMultiByte(CP_ACP, 0, path.data(), length, out.data(), needed, nullptr, nullptr);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

std::wstring NarrowPathToWide(std::string_view path) {
    // The ANSI code page, the inverse of WideToNarrowPath.
    if (path.empty()) return {};
    const int length = static_cast<int>(path.size());
    const int needed = MultiByteToWideChar(CP_ACP, 0, path.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring out(static_cast<size_t>(needed), L'\0');
    const int written = MultiByteToWideChar(CP_ACP, 0, path.data(), length, out.data(), needed);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

std::wstring PathTextToWide(std::string_view path) { return Utf8ToWideText(path); }

std::string WideToSqlitePath(std::wstring_view path) { return WideToUtf8Text(path); }

}  // namespace platform
