// Talking to an http proxy on POSIX: the credentials it is sent, and the CONNECT tunnel that an
// https request is carried through.
#pragma once

#include <string>

#include "platform/posix/BeastChannel.h"
#include "platform/posix/ProxyEnvironment.h"

namespace platform::posix {

// The Proxy-Authorization value for `proxy` (basic authentication), empty when it names no user.
std::string ProxyAuthorization(const ProxyServer& proxy);

// Asks the proxy, to which `channel` is connected, for a tunnel to `target` (CONNECT) and waits
// within `phaseEnd` for its final answer, reading past interim (1xx) answers. Throws
// InternetError unless the final answer is 2xx with nothing behind it.
void OpenTunnel(BeastChannel& channel, const ProxyServer& proxy, const BeastTarget& target,
                const std::string& userAgent, BeastClock::time_point phaseEnd);

}  // namespace platform::posix
