// The server a POSIX request goes to, and the clock its deadlines are kept by.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/Url.h"

namespace platform {

using BeastClock = std::chrono::steady_clock;

struct BeastTarget {
    UrlHost host;
    std::uint16_t port = 0;
    bool secure = false;

    // The host and port as a CONNECT line names them: "host:port", an IPv6 address in brackets.
    std::string Authority() const { return host.UrlForm() + ":" + std::to_string(port); }
    // The Host header's value: the host as a URL writes it, with the port unless it is the scheme's default.
    std::string HostField() const { return port == (secure ? 443 : 80) ? host.UrlForm() : Authority(); }
};

}  // namespace platform
