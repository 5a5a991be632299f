// CHttpClient and the proxy variables: through an http proxy on 127.0.0.1 (a test server that
// records what it is asked and answers itself), and past it when no_proxy names the host.
#include <string>

#include "support/HttpTestServer.h"
#include "support/TempDir.h"
#include "upload/CHttpClient.h"
#include "upload/UploadFixture.h"

namespace {

using testsupport::HttpReply;
using testsupport::HttpTestServer;
using testsupport::ScopedEnv;

// Runs two local servers side by side: server_ from the base fixture is the collector that
// SettingsUrl() names by default, and proxy_ plays the proxy. Both answer "success", so the reply
// text cannot show which way a request went; the tests tell by counting requests or connections on
// each server.
class ProxyTest : public UploadTest {
protected:
    std::string ProxyAddress() const { return "127.0.0.1:" + std::to_string(proxy_.port()); }

    HttpTestServer proxy_{HttpReply::Text("success")};
    // Replace the fixture's "no proxy for anything"; each test says what it wants.
    ScopedEnv noProxyLower_{"no_proxy", std::nullopt};
    ScopedEnv noProxyUpper_{"NO_PROXY", std::nullopt};
    // Has to stay below proxy_: members are initialised in the order of their declaration, and
    // ProxyAddress() reads the port of the running proxy_.
    ScopedEnv httpProxy_{"http_proxy", "http://" + ProxyAddress()};
    // libcurl falls back to all_proxy when the variable for the scheme is unset, so a value
    // inherited from the machine would divert the tests that expect a direct request.
    ScopedEnv anyProxy_{"all_proxy", std::nullopt};
};

TEST_F(ProxyTest, HttpGoesThroughTheProxyInAbsoluteForm) {
    // A host that cannot be resolved: only the proxy can have carried the request.
    WriteSettings("http://stats.tallybook.invalid/docshift/actionid");
    CHttpClient client(SettingsUrl());
    std::string reply;
    const std::string body = "[\"x\"]\n";

    ASSERT_EQ(client.Post(body, reply, 5000, 3), CHttpClient::kDone);
    EXPECT_EQ(reply, "success");
    const auto requests = proxy_.Requests();
    // Ends the test here on any other count, because requests[0] below would read past an empty
    // vector.
    ASSERT_EQ(requests.size(), 1u);
    // A proxy gets the whole URL as the request target, where a server gets the path alone. Host
    // carries no port because the URL names none.
    ExpectPostAsSent(requests[0], "http://stats.tallybook.invalid/docshift/actionid", "stats.tallybook.invalid", body);
    EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(ProxyTest, CredentialsInTheProxyUrlAreSentAsBasicAuthentication) {
    // "us@er" and "p:ss", percent-encoded in the URL.
    ScopedEnv withCredentials("http_proxy", "http://us%40er:p%3Ass@" + ProxyAddress());
    CHttpClient client(SettingsUrl());
    std::string reply;
    ASSERT_EQ(client.Post("[]\n", reply, 5000, 3), CHttpClient::kDone);
    const auto requests = proxy_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Base64 of "us@er:p:ss", so the escapes were decoded before encoding. The first colon splits
    // name from password, which lets the password hold one of its own.
    EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic dXNAZXI6cDpzcw==");
}

TEST_F(ProxyTest, HttpsAsksTheProxyForATunnel) {
    // The fixture's http_proxy does not apply to an https URL, so this scheme needs its own
    // variable.
    ScopedEnv httpsProxy("https_proxy", "http://" + ProxyAddress());
    WriteSettings("https://stats.tallybook.invalid:8443/docshift/actionid");
    CHttpClient client(SettingsUrl());
    std::string reply = "left over";
    // The test proxy answers with a page instead of opening the tunnel: the request fails.
    EXPECT_EQ(client.Post("[]\n", reply, 5000, 3), CHttpClient::kFailed);
    // The proxy's page reads "success"; it must not reach the caller as if the collector had sent
    // it.
    EXPECT_EQ(reply, "");
    const auto requests = proxy_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "CONNECT");
    // CONNECT names host and port only, so the path of the URL stays hidden from the proxy.
    EXPECT_EQ(requests[0].target, "stats.tallybook.invalid:8443");
    EXPECT_EQ(requests[0].Header("Host"), "stats.tallybook.invalid:8443");
    EXPECT_EQ(requests[0].Header("User-Agent"), kExpectedUserAgent);
}

TEST_F(ProxyTest, AProxyThatCannotBeUsedFailsWithoutTraffic) {
    // The first setting has a scheme that is refused although a server listens at its address; the
    // second is no valid URL.
    for (const std::string& setting : {std::string("socks5://") + ProxyAddress(), std::string("http://[not a host")}) {
        SCOPED_TRACE(setting);
        ScopedEnv unusable("http_proxy", setting);
        CHttpClient client(SettingsUrl());
        std::string reply = "left over";
        EXPECT_EQ(client.Post("[]\n", reply, 1000, 1), CHttpClient::kFailed);
        EXPECT_EQ(reply, "");
    }
    EXPECT_EQ(proxy_.ConnectionCount(), 0u);
    // An unusable proxy must not make the client fall back to a direct connection. The counts
    // cover both passes of the loop.
    EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// libcurl ignores the upper-case name on purpose: a CGI server turns a request header called Proxy
// into HTTP_PROXY, which would let a client choose the proxy.
TEST_F(ProxyTest, UpperCaseHttpProxyIsNotRead) {
    ScopedEnv lower("http_proxy", std::nullopt);
    ScopedEnv upper("HTTP_PROXY", "http://" + ProxyAddress());
    CHttpClient client(SettingsUrl());
    std::string reply;
    ASSERT_EQ(client.Post("[]\n", reply, 5000, 3), CHttpClient::kDone);
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(proxy_.ConnectionCount(), 0u);
}

struct BypassCase {
    const char* name;
    // nullopt leaves the variable unset, while "" sets it to an empty list; both send the request
    // through the proxy.
    std::optional<std::string> noProxyLower;
    std::optional<std::string> noProxyUpper;
    bool direct;  // the collector is reached without the proxy
};

void PrintTo(const BypassCase& c, std::ostream* os) { *os << c.name; }

class NoProxyTest : public ProxyTest, public ::testing::WithParamInterface<BypassCase> {};

TEST_P(NoProxyTest, DecidesBetweenProxyAndDirect) {
    const BypassCase& c = GetParam();
    // These replace the fixture's unset values for one case; http_proxy still points at proxy_.
    ScopedEnv lower("no_proxy", c.noProxyLower);
    ScopedEnv upper("NO_PROXY", c.noProxyUpper);
    CHttpClient client(SettingsUrl());
    std::string reply;
    ASSERT_EQ(client.Post("[]\n", reply, 5000, 3), CHttpClient::kDone);
    EXPECT_EQ(reply, "success");
    EXPECT_EQ(server_.Requests().size(), c.direct ? 1u : 0u);
    EXPECT_EQ(proxy_.Requests().size(), c.direct ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Lists, NoProxyTest,
                         ::testing::Values(BypassCase{"Unset", std::nullopt, std::nullopt, false},
                                           BypassCase{"Empty", "", std::nullopt, false},
                                           BypassCase{"TheHostItself", "127.0.0.1", std::nullopt, true},
                                           BypassCase{"InAList", "localhost, 127.0.0.1", std::nullopt, true},
                                           BypassCase{"ANetwork", "10.0.0.0/8,127.0.0.0/8", std::nullopt, true},
                                           BypassCase{"Everything", "*", std::nullopt, true},
                                           BypassCase{"UpperCaseOnly", std::nullopt, "127.0.0.1", true},
                                           BypassCase{"LowerCaseFirst", "example.com", "127.0.0.1", false},
                                           BypassCase{"OtherHosts", "example.com,127.0.0.2", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
