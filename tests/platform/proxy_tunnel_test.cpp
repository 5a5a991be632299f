// The CONNECT tunnel through an http proxy: the proxy's final answer decides, past any interim
// (1xx) answers; a refusal or a proxy that never answers fails the attempt.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/HostLookup.h"
#include "platform/posix/ProxyTunnel.h"
#include "support/HostileHttpServer.h"

namespace {

using platform::InternetError;
using platform::posix::BeastChannel;
using platform::posix::BeastClock;
using testsupport::HostileHttpServer;
using testsupport::Hostility;

// Plays scripted proxy answers to OpenTunnel and sorts what happens into three outcomes. Each case
// gets its own server and channel, connects, and then asks for a tunnel to the same target. A
// normal return means open; an InternetError means timed out or refused, depending on timedOut().
enum class Outcome { Open, Refused, TimedOut };

struct TunnelCase {
    const char* name;
    const char* answer;
    Outcome outcome;
};

TEST(ProxyTunnel, OpensOnTheFinalTwoHundredOnly) {
    // Interim answers are skipped until a final one arrives, but 101 counts as final although it
    // is a 1xx, and so refuses the tunnel.
    const TunnelCase cases[] = {
        {"established", "HTTP/1.1 200 Connection established\r\n\r\n", Outcome::Open},
        {"continue first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Connection established\r\n\r\n", Outcome::Open},
        {"two interim answers",
         "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
         Outcome::Open},
        {"switching protocols is final", "HTTP/1.1 101 Switching Protocols\r\n\r\n", Outcome::Refused},
        {"authentication wanted", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
         Outcome::Refused},
        {"interim then refusal", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Forbidden\r\n\r\n", Outcome::Refused},
        {"interim and then nothing", "HTTP/1.1 100 Continue\r\n\r\n", Outcome::TimedOut},
    };
    platform::posix::BeastTarget target;
    target.host = {"collector.test"};
    target.port = 443;
    target.secure = true;
    // The port can stay 0 because the connection is made beforehand, to the port the server
    // reports.
    const platform::posix::ProxyServer proxy{"127.0.0.1", 0, std::nullopt, {}};
    for (const TunnelCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostileHttpServer server(Hostility::ScriptThenHold, c.answer);
        BeastChannel channel(300);
        // Taken once and shared by lookup, connect and tunnel, so an interim answer followed by
        // silence still runs into this one deadline.
        const auto phaseEnd = channel.PhaseEnd();
        // Connect gives a false value on success.
        ASSERT_FALSE(channel.Connect(platform::posix::LookUp("127.0.0.1", server.port(), phaseEnd), phaseEnd));
        try {
            platform::posix::OpenTunnel(channel, proxy, target, "agent", phaseEnd);
            EXPECT_EQ(c.outcome, Outcome::Open);
        } catch (const InternetError& error) {
            EXPECT_EQ(c.outcome, error.timedOut() ? Outcome::TimedOut : Outcome::Refused) << error.what();
        }
    }
}

}  // namespace
