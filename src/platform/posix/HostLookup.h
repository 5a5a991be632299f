// Finding where a POSIX request connects: a host name looked up by the system resolver within a
// deadline, or an IP address taken as it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "platform/posix/BeastTarget.h"

namespace platform::posix {

// Whether `host` (without brackets) is an IPv4 or IPv6 address.
bool IsIpAddress(const std::string& host);

// The endpoints of `host` and `port`. The system resolver cannot be interrupted, so a look-up
// runs on a thread of its own that is no longer waited for at `end` or once `cancel` (may be
// null) is raised; its late answer is dropped. Throws InternetError: timed out past `end`,
// otherwise not timed out.
boost::asio::ip::tcp::resolver::results_type LookUp(const std::string& host, std::uint16_t port,
                                                    BeastClock::time_point end,
                                                    const std::atomic<bool>* cancel = nullptr);

}  // namespace platform::posix
