// Text helpers shared by every subsystem: the strtok-style splitter and the UTF-8/wide converters.
#pragma once

#include <string>
#include <vector>

// Splits `text` at any character of `delimiters`; runs of delimiters count as one and
// empty tokens never appear. A zero byte ends the text.
std::vector<std::string> SplitString(const std::string& delimiters, const std::string& text);

// UTF-8 to wide text; each malformed sequence becomes U+FFFD.
std::wstring Utf8ToWide(const std::string& text);

// Wide text to UTF-8; a value that is no Unicode scalar becomes U+FFFD.
std::string WideToUtf8(const std::wstring& text);
