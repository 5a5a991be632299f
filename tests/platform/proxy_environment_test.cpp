// The no_proxy list as libcurl reads it: host names as themselves or as domains, addresses as
// written or as networks, "*" alone for everything.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/ProxyEnvironment.h"

namespace {

struct MatchCase {
    const char* noProxy;
    const char* host;
    bool exempt;
};

TEST(NoProxyTest, MatchesLikeLibcurl) {
    const MatchCase cases[] = {
        {"*", "stats.example.com", true},
        {"*", "127.0.0.1", true},
        {"", "example.com", false},
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {"example.com", "notanexample.com", false},
        {"example.com", "example.com.othertld", false},
        {".example.com", "www.example.com", true},
        {".example.com", "example.com", true},
        {"example.com.", "www.example.com", true},
        {"example.com", "www.example.com.", true},
        {"EXAMPLE.com", "www.Example.COM", true},
        {"a.org, b.org", "b.org", true},
        {"a.org b.org\tc.org", "c.org", true},
        {",,a.org,,", "a.org", true},
        {"a.org", "org", false},
        {"localhost", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.10", false},
        {"127.0.0.0/8", "127.5.6.7", true},
        {"127.0.0.0/8", "128.0.0.1", false},
        {"10.1.0.0/16", "10.1.255.1", true},
        {"10.1.0.0/16", "10.2.0.1", false},
        {"10.0.0.0/33", "10.0.0.1", false},
        {"0.0.0.0/0", "192.0.2.1", true},
        {"::1", "::1", true},
        {"fe80::/10", "fe80::1", true},
        {"fe80::/10", "fec0::1", false},
        {"127.0.0.0/8", "::1", false},
        {"192.168.0.0/16", "example.com", false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(platform::NoProxyMatches(c.noProxy, c.host), c.exempt) << '"' << c.noProxy << "\" for " << c.host;
}

}  // namespace
