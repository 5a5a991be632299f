// Splitting the statistics URL: one rule for every backend, on uriparser.
#include "platform/Internet.h"
#include "platform/UriPieces.h"

namespace platform {

std::optional<UrlParts> ParseUrl(const std::string& url) {
    const std::optional<UriPieces> pieces = SplitUri(url);
    if (!pieces) return std::nullopt;
    UrlParts parts;
    parts.scheme = pieces->scheme == "http" ? UrlScheme::Http : pieces->scheme == "https" ? UrlScheme::Https : UrlScheme::Other;
    parts.host = pieces->bracketed ? "[" + pieces->host + "]" : pieces->host;
    if (pieces->port && !pieces->port->empty()) {
        const std::optional<std::uint16_t> port = ParsePort(*pieces->port);
        if (!port) return std::nullopt;
        parts.port = *port;
    } else {
        parts.port = parts.scheme == UrlScheme::Http ? 80 : parts.scheme == UrlScheme::Https ? 443 : 0;
    }
    parts.object = pieces->rest.empty() || pieces->rest.front() != '/' ? "/" + pieces->rest : pieces->rest;
    return parts;
}

}  // namespace platform
