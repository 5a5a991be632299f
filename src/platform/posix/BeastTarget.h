// The server a POSIX request goes to, and the clock its deadlines are kept by.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform::posix {

using BeastClock = std::chrono::steady_clock;

struct BeastTarget {
    std::string host;       // without brackets
    std::string urlHost;    // as in a URL: an IPv6 address in brackets
    std::string hostField;  // the Host header's value: the host as in a URL, with the port unless it is the default
    std::uint16_t port = 0;
    bool secure = false;
};

}  // namespace platform::posix
