// https on POSIX: the TLS layer (OpenSSL) over a connected channel, checking the server's
// certificate and host name against the system's trust store (or SSL_CERT_FILE / SSL_CERT_DIR).
#pragma once

#include <optional>

#include <boost/asio/ssl/context.hpp>

#include "platform/posix/BeastChannel.h"

namespace platform {

// Sets up TLS on `channel` for `target` and completes the handshake within `phaseEnd`. `context`
// is made here and must outlive the channel's use. Throws InternetError: timed out when the
// handshake ran out of time, otherwise not timed out.
void StartTls(BeastChannel& channel, std::optional<boost::asio::ssl::context>& context, const BeastTarget& target,
              BeastClock::time_point phaseEnd);

}  // namespace platform
