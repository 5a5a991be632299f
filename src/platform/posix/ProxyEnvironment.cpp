/*
 * Chooses the proxy for one request, reading the environment again on each call. The exemption
 * list is tested first, so an exempt host gets a direct connection even when the proxy setting is
 * one that would throw. The host is parsed as an address once, and the outcome decides how the
 * list's entries are compared with it: as address text or network bits, or as a domain suffix.
 */
#include "platform/posix/ProxyEnvironment.h"

#include <arpa/inet.h>
#include <strings.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/Internet.h"
#include "platform/Url.h"

namespace platform::posix {
namespace {

// The value of the first of the variables that is set and not empty (libcurl takes an empty
// variable for an unset one).
std::optional<std::string> FirstSet(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return std::string(value);
    return std::nullopt;
}

bool SameText(const char* a, const char* b, std::size_t length) { return ::strncasecmp(a, b, length) == 0; }

// An address in network byte order; 4 bytes for IPv4, 16 for IPv6.
struct Address {
    // Set before size() is used, which answers 16 for anything but AF_INET.
    int family = 0;
    std::array<unsigned char, 16> bytes{};
    std::size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<Address> ParseAddress(const std::string& text) {
    Address address;
    if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

// Whether `host` lies in the network "address/bits".
bool InNetwork(const Address& host, const std::string& network, const std::string& bitsText) {
    const std::optional<Address> base = ParseAddress(network);
    if (!base || base->family != host.family || bitsText.empty()) return false;
    char* end = nullptr;
    const unsigned long bits = std::strtoul(bitsText.c_str(), &end, 10);
    // At most 32 or 128 bits, which keeps the byte comparison inside the address. A full-length
    // prefix returns before bytes[whole] is read, which for IPv6 would be one past the array.
    if (*end != '\0' || bits > host.size() * 8) return false;
    const std::size_t whole = bits / 8;
    if (std::memcmp(host.bytes.data(), base->bytes.data(), whole) != 0) return false;
    if (bits % 8 == 0) return true;
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - bits % 8));
    return (host.bytes[whole] & mask) == (base->bytes[whole] & mask);
}

bool NameMatches(std::string token, const std::string& name) {
    if (!token.empty() && token.front() == '.') token.erase(0, 1);
    if (!token.empty() && token.back() == '.') token.pop_back();
    // An entry made of dots alone, such as ".", ends up empty here and matches nothing.
    if (token.empty()) return false;
    if (token.size() == name.size()) return SameText(token.c_str(), name.c_str(), name.size());
    if (token.size() < name.size() && name[name.size() - token.size() - 1] == '.')
        return SameText(token.c_str(), name.c_str() + name.size() - token.size(), token.size());
    return false;
}

bool AddressMatches(const std::string& token, const std::string& host, const Address& address) {
    const std::size_t slash = token.find('/');
    if (slash != std::string::npos) return InNetwork(address, token.substr(0, slash), token.substr(slash + 1));
    // Compared as text, so "::1" does not match "0:0:0:0:0:0:0:1"; the entry "::1/128" does, since
    // networks are compared in binary.
    return token.size() == host.size() && SameText(token.c_str(), host.c_str(), host.size());
}

}  // namespace

bool NoProxyMatches(const std::string& noProxy, const std::string& host) {
    if (noProxy.empty() || host.empty()) return false;
    if (noProxy == "*") return true;
    const std::optional<Address> address = ParseAddress(host);
    std::string name = host;
    if (!address && name.back() == '.') name.pop_back();

    std::size_t position = 0;
    while (position < noProxy.size()) {
        const std::size_t start = noProxy.find_first_not_of(", \t", position);
        if (start == std::string::npos) break;
        std::size_t end = noProxy.find_first_of(", \t", start);
        if (end == std::string::npos) end = noProxy.size();
        const std::string token = noProxy.substr(start, end - start);
        // The token has at least one character, so each round moves forward and the loop ends.
        position = end;
        if (address ? AddressMatches(token, host, *address) : NameMatches(token, name)) return true;
    }
    return false;
}

std::optional<ProxyServer> ProxyFromEnvironment(bool secure, const std::string& host) {
    if (const auto noProxy = FirstSet({"no_proxy", "NO_PROXY"}); noProxy && NoProxyMatches(*noProxy, host))
        return std::nullopt;
    std::optional<std::string> value = secure ? FirstSet({"https_proxy", "HTTPS_PROXY"}) : FirstSet({"http_proxy"});
    if (!value) value = FirstSet({"all_proxy", "ALL_PROXY"});
    if (!value) return std::nullopt;

    const std::string text = value->find("://") == std::string::npos ? "http://" + *value : *value;
    const std::optional<UriPieces> pieces = SplitUri(text);
    if (!pieces) throw InternetError("the proxy setting is not a proxy URL", false);
    if (pieces->scheme != "http") throw InternetError("only http proxies can be used", false);

    ProxyServer proxy;
    proxy.host = pieces->host.name;
    if (pieces->port) proxy.port = *pieces->port;
    proxy.user = pieces->user;
    proxy.password = pieces->password;
    return proxy;
}

}  // namespace platform::posix
