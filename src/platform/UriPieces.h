// Splitting URLs (the statistics URL, a proxy's URL) with the uriparser library, one rule on every
// system. Nothing here throws; an unusable text answers nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct UriPieces {
    std::string scheme;    // lower case
    std::string userInfo;  // as written (percent-encoded), empty when absent
    bool hasUserInfo = false;
    std::string host;      // without the brackets of an IPv6 address
    bool bracketed = false;  // the host was written in brackets (an IPv6 or future address)
    std::optional<std::string> port;  // digits as written, when the URL names a port
    std::string rest;      // path and query as written, the fragment left out
};

// The pieces of `text`; nullopt unless it is a URI with a scheme and a non-empty host.
std::optional<UriPieces> SplitUri(const std::string& text);

// The port of a URL as written: 1 to 65535 in decimal digits only; nullopt otherwise.
std::optional<std::uint16_t> ParsePort(const std::string& digits);

// `text` with its %XX escapes decoded.
std::string PercentDecode(const std::string& text);

}  // namespace platform
