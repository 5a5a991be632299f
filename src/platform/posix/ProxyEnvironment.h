// Which proxy a request takes on POSIX: the http_proxy, https_proxy and no_proxy variables with
// the meaning libcurl gives them.
//
//  - http URLs use http_proxy (lower case only); https URLs use https_proxy, else HTTPS_PROXY.
//    Without one of those, all_proxy, else ALL_PROXY. A variable set to the empty text counts
//    as unset, here and for no_proxy.
//  - A proxy is "[scheme://][user[:password]@]host[:port]"; the scheme defaults to http, the
//    port to 1080. The user name and password are percent-decoded and sent as basic
//    authentication. Only http proxies are usable here.
//  - no_proxy, else NO_PROXY: "*" alone bypasses the proxy for every host; otherwise a list of
//    names separated by commas or blanks. A name matches the host itself or, as a domain, any
//    host under it (a leading '.' is optional; a trailing '.' on either side is ignored; case
//    does not matter). An IP address matches the same address written the same way, or a
//    network given as "address/bits".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::posix {

struct ProxyServer {
    std::string host;  // as written, without the brackets of an IPv6 address
    std::uint16_t port = 1080;
    std::optional<std::string> user;  // set when the proxy URL names a user
    std::string password;
};

// Whether `host` (a name or an IP address without brackets) is exempt under the no_proxy list.
bool NoProxyMatches(const std::string& noProxy, const std::string& host);

// The proxy for a request to `host` (without brackets), nullopt for a direct connection.
// Throws InternetError (not timed out) when the variable names a proxy that cannot be used:
// an unparsable value or a scheme other than http.
std::optional<ProxyServer> ProxyFromEnvironment(bool secure, const std::string& host);

}  // namespace platform::posix
