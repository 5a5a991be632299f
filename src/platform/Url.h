// Splitting URLs (the statistics URL, a proxy's URL) by one rule on every system: RFC 3986, as
// Boost.URL reads it, with the port and the path checked here. The host is carried bare, an
// IPv6 address without its brackets, together with a flag that says it is one; whoever needs
// the URL form (a Host header, a CONNECT line) writes it with UrlForm. The path's "." and ".."
// segments are removed (RFC 3986 section 5.2.4), so that every system sends the same request
// target.
//
// Nothing here throws (but for a failed allocation); a text that is not such a URL answers nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class UrlScheme { Http, Https, Other };

// A server's host as a URL names it.
struct UrlHost {
    std::string name;   // a name or IPv4 address as written, or an IPv6 address without brackets
    bool ipv6 = false;  // `name` is an IPv6 address (written in brackets in a URL)

    // The host as a URL and a Host header write it: an IPv6 address in brackets.
    std::string UrlForm() const { return ipv6 ? "[" + name + "]" : name; }
};

// The statistics URL as the HTTP client needs it.
struct UrlParts {
    UrlScheme scheme = UrlScheme::Other;
    UrlHost host;
    uint16_t port = 0;   // the scheme's default when the URL names none (0 for other schemes)
    std::string object;  // the path without dot segments ("/" when empty) and, when present, "?" and the query
};

// `url` split; nullopt unless it is an absolute URL with an authority whose host is a name, an
// IPv4 address or a bracketed IPv6 address, whose port (when written) is 1 to 65535 in decimal
// (an empty port means the scheme's default), and whose path is empty or starts with "/".
// The path loses its dot segments ("/a/../b/./c" is sent as "/b/c", "/a/b/.." as "/a/"), and is
// otherwise kept as written, escapes too ("%2E%2E" is no dot segment); so is the query; the
// fragment is left out.
std::optional<UrlParts> ParseUrl(const std::string& url);

// The pieces of a URL that the proxy settings need, by the same rule as ParseUrl.
struct UriPieces {
    std::string scheme;               // lower case
    std::optional<std::string> user;  // percent-decoded, when the URL names user information
    std::string password;             // percent-decoded; empty when absent
    UrlHost host;
    std::optional<uint16_t> port;  // when the URL names a non-empty port
};

// `text` split as ParseUrl splits it (whatever the scheme); nullopt when ParseUrl would refuse it.
std::optional<UriPieces> SplitUri(const std::string& text);

// A port as written in a URL: decimal digits whose value is 1 to 65535 (leading zeros allowed);
// nullopt otherwise.
std::optional<uint16_t> ParsePort(const std::string& digits);

}  // namespace platform
