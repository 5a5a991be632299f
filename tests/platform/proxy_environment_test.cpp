// The proxy variables as libcurl reads them: which variable names the proxy (an empty one counts
// as unset), and the no_proxy list: host names as themselves or as domains, addresses as written
// or as networks, "*" alone for everything.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/ProxyEnvironment.h"
#include "support/TempDir.h"

namespace {

// Checks by table how a proxy is chosen from the environment and which hosts are exempt from it.
// The first test passes a no_proxy list and a host straight to NoProxyMatches. The second sets
// real environment variables and asks ProxyFromEnvironment, where an exempt host shows up as no
// proxy at all.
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
        EXPECT_EQ(platform::posix::NoProxyMatches(c.noProxy, c.host), c.exempt)
            << '"' << c.noProxy << "\" for " << c.host;
}

// Every variable the choice reads, as the environment of one case; unnamed ones are unset.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

struct ChoiceCase {
    const char* name;
    // An empty text sets the variable to empty, which is not the same as leaving it out. A name
    // missing from kProxyVariables would be silently ignored.
    std::vector<std::pair<const char*, const char*>> set;
    bool secure;
    const char* proxyHost;  // nullptr: direct
};

// The first non-empty variable wins: the scheme's own, then all_proxy, then ALL_PROXY. HTTPS_PROXY
// is tried after https_proxy, but HTTP_PROXY has no such turn.
TEST(ProxyChoiceTest, TakesTheVariableLibcurlTakes) {
    const ChoiceCase cases[] = {
        {"http_proxy for http", {{"http_proxy", "p1"}, {"all_proxy", "p2"}}, false, "p1"},
        {"HTTP_PROXY is not read", {{"HTTP_PROXY", "p1"}}, false, nullptr},
        {"empty http_proxy falls to all_proxy", {{"http_proxy", ""}, {"all_proxy", "p2"}}, false, "p2"},
        {"empty https_proxy falls to HTTPS_PROXY", {{"https_proxy", ""}, {"HTTPS_PROXY", "p1"}}, true, "p1"},
        {"empty https_proxy falls to all_proxy", {{"https_proxy", ""}, {"all_proxy", "p2"}}, true, "p2"},
        {"empty all_proxy falls to ALL_PROXY", {{"all_proxy", ""}, {"ALL_PROXY", "p2"}}, false, "p2"},
        {"every variable empty", {{"http_proxy", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}}, false, nullptr},
        {"empty no_proxy falls to NO_PROXY",
         {{"http_proxy", "p1"}, {"no_proxy", ""}, {"NO_PROXY", "collector.test"}},
         false,
         nullptr},
        {"no_proxy before NO_PROXY",
         {{"http_proxy", "p1"}, {"no_proxy", "other.test"}, {"NO_PROXY", "collector.test"}},
         false,
         "p1"},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one turn of the loop, so one case's settings end before the next case makes
        // its own.
        std::vector<std::unique_ptr<testsupport::ScopedEnv>> environment;
        for (const char* variable : kProxyVariables) {
            // Stays without a value for variables the case does not name, so that proxy settings
            // of the shell running the tests cannot decide the outcome.
            std::optional<std::string> value;
            for (const auto& [name, text] : c.set)
                if (std::string(name) == variable) value = text;
            environment.push_back(std::make_unique<testsupport::ScopedEnv>(variable, value));
        }
        const auto proxy = platform::posix::ProxyFromEnvironment(c.secure, "collector.test");
        // Ends the test on a mismatch, so proxyHost is known not to be null where it is compared
        // below.
        ASSERT_EQ(proxy.has_value(), c.proxyHost != nullptr);
        if (proxy) {
            EXPECT_EQ(proxy->host, c.proxyHost);
            // The values name only a host, and libcurl's default proxy port is 1080.
            EXPECT_EQ(proxy->port, 1080);
        }
    }
}

}  // namespace
