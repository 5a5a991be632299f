/*
 * Splits a URI into its pieces with uriparser, and offers a port check and percent-decoding as
 * separate steps. SplitUri parses the text, copies the ranges it needs into strings and cuts path
 * and query out of the input by pointer. User information and port come out as written: the split
 * neither decodes them nor checks the port's range.
 */
#include "platform/UriPieces.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <uriparser/Uri.h>

namespace platform {
namespace {

std::string Text(const UriTextRangeA& range) {
    if (range.first == nullptr || range.afterLast == nullptr) return {};
    return std::string(range.first, range.afterLast);
}

// Frees the parser's allocations on whichever return SplitUri takes; `parsed` stays false after a
// failed parse, so nothing is freed here then.
struct ParsedUri {
    UriUriA uri{};
    bool parsed = false;
    ~ParsedUri() {
        if (parsed) uriFreeUriMembersA(&uri);
    }
};

}  // namespace

std::optional<UriPieces> SplitUri(const std::string& text) {
    ParsedUri parsed;
    const char* errorPosition = nullptr;
    if (uriParseSingleUriA(&parsed.uri, text.c_str(), &errorPosition) != URI_SUCCESS) return std::nullopt;
    parsed.parsed = true;
    const UriUriA& uri = parsed.uri;

    UriPieces pieces;
    pieces.scheme = Text(uri.scheme);
    std::transform(pieces.scheme.begin(), pieces.scheme.end(), pieces.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    pieces.host = Text(uri.hostText);
    if (pieces.scheme.empty() || pieces.host.empty()) return std::nullopt;
    pieces.bracketed = uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr;
    pieces.hasUserInfo = uri.userInfo.first != nullptr;
    pieces.userInfo = Text(uri.userInfo);
    if (uri.portText.first != nullptr) pieces.port = Text(uri.portText);

    // The path begins where the authority ends: after the port, or after the host (and its bracket).
    const char* authorityEnd = uri.portText.first != nullptr ? uri.portText.afterLast
                                                             : uri.hostText.afterLast + (pieces.bracketed ? 1 : 0);
    // `fragment.first` points just past the "#", so one step back leaves the "#" out too: "/a?b#c"
    // gives "/a?b".
    const char* restEnd = uri.fragment.first != nullptr ? uri.fragment.first - 1 : text.c_str() + text.size();
    if (authorityEnd < restEnd) pieces.rest.assign(authorityEnd, restEnd);
    return pieces;
}

std::optional<std::uint16_t> ParsePort(const std::string& digits) {
    // At most five digits keep std::stoul from overflowing; "00080" passes as 80, "000080" is
    // refused.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long port = std::stoul(digits);
    if (port == 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

std::string PercentDecode(const std::string& text) {
    std::string copy = text;
    const char* end = uriUnescapeInPlaceA(copy.data());
    // Decoding never lengthens the text: "%41b" becomes "Ab", so the size drops from 4 to 2.
    copy.resize(static_cast<std::size_t>(end - copy.data()));
    return copy;
}

}  // namespace platform
