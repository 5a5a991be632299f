#include "platform/Url.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace platform {
namespace {

namespace urls = boost::urls;

// The path of `url` (empty, or starting with "/") with its "." and ".." segments removed as RFC 3986
// section 5.2.4 says ("/a/../b/./c" is "/b/c", "/a/b/.." is "/a/", a ".." past the root stops
// there), so that every system sends the same target whatever its HTTP layer would make of the
// dots; everything else as written. (Boost.URL's own normalize_path would also decode "%2F" into
// a separator, and leaves the URL inconsistent in Boost 1.81.)
std::string WithoutDotSegments(const urls::url_view& url) {
    if (url.encoded_path().empty()) return {};
    std::vector<std::string_view> kept;
    bool endsInFolder = false;  // the last segment was a dot segment: the path ends in "/"
    for (const urls::pct_string_view segment : url.encoded_segments()) {
        const std::string_view text(segment.data(), segment.size());
        endsInFolder = text == "." || text == "..";
        if (text == ".." && !kept.empty()) kept.pop_back();
        if (!endsInFolder) kept.push_back(text);
    }
    std::string path;
    for (const std::string_view segment : kept) (path += '/') += segment;
    if (endsInFolder || path.empty()) path += '/';
    return path;
}

// The pieces of `text` and its request target (the path without dot segments, and the query);
// nullopt when it is no usable URL.
std::optional<UriPieces> Split(const std::string& text, std::string* target) {
    const auto parsed = urls::parse_uri(text);
    if (!parsed || !parsed->has_authority()) return std::nullopt;
    const urls::url_view& url = *parsed;

    UriPieces pieces;
    switch (url.host_type()) {
        case urls::host_type::name:
        case urls::host_type::ipv4: break;
        case urls::host_type::ipv6: pieces.host.ipv6 = true; break;
        default: return std::nullopt;  // no host, or an IPvFuture literal no system connects to
    }
    pieces.host.name = url.encoded_host_address();
    if (pieces.host.name.empty()) return std::nullopt;

    // The path begins where the authority ends, so it is empty or starts with "/": the parser
    // takes "http://h:80abc/x" for host, port and a path "abc/x", which is no URL.
    const urls::pct_string_view path = url.encoded_path();
    if (!path.empty() && path.front() != '/') return std::nullopt;
    // An empty port ("http://h:/x") stands for the scheme's default.
    if (url.has_port() && !url.port().empty()) {
        pieces.port = ParsePort(url.port());
        if (!pieces.port) return std::nullopt;
    }

    pieces.scheme = url.scheme();
    std::transform(pieces.scheme.begin(), pieces.scheme.end(), pieces.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (url.has_userinfo()) {
        pieces.user = url.user();
        pieces.password = url.password();
    }
    if (target != nullptr) {
        *target = WithoutDotSegments(url);
        if (url.has_query()) {
            const urls::pct_string_view query = url.encoded_query();
            target->append(1, '?').append(query.data(), query.size());
        }
    }
    return pieces;
}

uint16_t DefaultPort(UrlScheme scheme) {
    switch (scheme) {
        case UrlScheme::Http: return 80;
        case UrlScheme::Https: return 443;
        case UrlScheme::Other: break;
    }
    return 0;
}

}  // namespace

std::optional<UrlParts> ParseUrl(const std::string& url) {
    std::string target;
    std::optional<UriPieces> pieces = Split(url, &target);
    if (!pieces) return std::nullopt;
    UrlParts parts;
    parts.scheme = pieces->scheme == "http"    ? UrlScheme::Http
                   : pieces->scheme == "https" ? UrlScheme::Https
                                               : UrlScheme::Other;
    parts.host = std::move(pieces->host);
    parts.port = pieces->port.value_or(DefaultPort(parts.scheme));
    parts.object = target.empty() || target.front() != '/' ? "/" + target : target;
    return parts;
}

std::optional<UriPieces> SplitUri(const std::string& text) { return Split(text, nullptr); }

std::optional<uint16_t> ParsePort(const std::string& digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    const std::string significant = digits.substr(first);
    if (significant.empty() || significant.size() > 5) return std::nullopt;
    const unsigned long port = std::stoul(significant);
    if (port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
}

}  // namespace platform
