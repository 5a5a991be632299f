#include "hit/TextUtil.h"

#include "platform/TextCodec.h"

std::vector<std::string> SplitString(const std::string& delimiters, const std::string& text) {
    std::vector<std::string> tokens;
    // Like strtok over a private copy: the text ends at its first zero byte, every
    // delimiter separates, and empty tokens are skipped.
    const std::string_view view(text.c_str());
    const std::string_view delims(delimiters.c_str());
    size_t pos = 0;
    while (pos < view.size()) {
        const size_t start = view.find_first_not_of(delims, pos);
        if (start == std::string_view::npos) break;
        size_t end = view.find_first_of(delims, start);
        if (end == std::string_view::npos) end = view.size();
        tokens.emplace_back(view.substr(start, end - start));
        pos = end;
    }
    return tokens;
}

std::wstring Utf8ToWide(const std::string& text) { return platform::Utf8ToWideText(text); }

std::string WideToUtf8(const std::wstring& text) { return platform::WideToUtf8Text(text); }
