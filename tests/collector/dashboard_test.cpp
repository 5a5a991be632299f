// The dashboard's pieces that keep it safe and its views sound: client values escaped for pages
// and encoded for links, the views a URL names, and who may log in, for how long, and how often.
#include <gtest/gtest.h>

#include "collector/dashboard/Access.h"
#include "collector/dashboard/Chart.h"
#include "collector/dashboard/Html.h"
#include "collector/dashboard/Page.h"
#include "collector/dashboard/View.h"

namespace collector {
namespace {

// Escape turns markup characters into entities and replaces control characters and malformed UTF-8
// with U+FFFD, while tab and newline stay. Text that already looks escaped is escaped again, so
// the reader sees what the client sent. Malformed input is replaced byte by byte: the overlong C0
// BC gives two marks, where a lenient decoder would produce '<'. The NUL case passes its length,
// 9, because a plain literal would end at the NUL.
TEST(DashboardEscape, ClientValuesBecomeText) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"\" onmouseover=\"alert(1)", "&quot; onmouseover=&quot;alert(1)"},
        {"' onfocus='x", "&#39; onfocus=&#39;x"},
        {"a&amp;b", "a&amp;amp;b"},
        {"Grüße 7.2", "Grüße 7.2"},
        {"tab\tand\nline", "tab\tand\nline"},
        {std::string("nul\0bell\x07", 9),
         "nul\xEF\xBF\xBD"
         "bell\xEF\xBF\xBD"},
        {"\xFF<\xC3", "\xEF\xBF\xBD&lt;\xEF\xBF\xBD"},             // bytes that are not UTF-8
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xC0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong '<'
    };
    for (const auto& c : cases) EXPECT_EQ(Escape(c.in), c.out) << c.in;
}

TEST(DashboardEscape, LinkValuesRoundTrip) {
    // The '+' in x+y has to be encoded, since ParseQuery reads a bare one as a space. The empty
    // value must still be found under its name.
    for (const std::string value : {"<script>", "a b&c=d", "100%", "x+y", "ü/?#", ""}) {
        const std::string encoded = UrlEncode(value);
        EXPECT_EQ(encoded.find_first_of("<>\"' &=+#?"), std::string::npos) << encoded;
        // The parameter after it shows that the value ends where it should: an unencoded '&' in "a
        // b&c=d" would cut it short.
        EXPECT_EQ(ParseQuery("v=" + encoded + "&w=1").at("v"), value);
    }
    // Odd queries are read leniently: the first of two equal names wins, a name without '=' has an
    // empty value, and broken escapes such as %zz or a cut-off %4 stay as text.
    const auto params = ParseQuery("a=1&a=2&b&=c&d=%zz%4&e=x+y");
    EXPECT_EQ(params.at("a"), "1");
    EXPECT_EQ(params.at("b"), "");
    EXPECT_EQ(params.at("d"), "%zz%4");
    EXPECT_EQ(params.at("e"), "x y");
}

// Both ends of a period count: with no parameters, 19 November to 18 December is 12 + 18 = 30
// days. A month runs to its last day even when that lies after today, as 31 December does here.
TEST(DashboardView, PeriodsEndOnTheDaysAsked) {
    const struct {
        std::map<std::string, std::string> params;
        std::string from, to;
    } cases[] = {
        {{}, "2026-11-19", "2026-12-18"},
        {{{"period", "7"}}, "2026-12-12", "2026-12-18"},
        {{{"period", "90"}}, "2026-09-20", "2026-12-18"},
        {{{"period", "month"}}, "2026-12-01", "2026-12-31"},
        {{{"period", "month"}, {"month", "2024-02"}}, "2024-02-01", "2024-02-29"},
        {{{"period", "range"}, {"from", "2025-12-30"}, {"to", "2026-01-02"}}, "2025-12-30", "2026-01-02"},
    };
    for (const auto& c : cases) {
        std::string error;
        // Today is passed in as an argument, so the expected dates do not depend on the clock.
        const auto view = ParseView(c.params, "2026-12-18", error);
        ASSERT_TRUE(view) << error;
        EXPECT_EQ(view->from, c.from);
        EXPECT_EQ(view->to, c.to);
    }
    EXPECT_EQ(DaysBetween("2024-02-27", "2024-03-01"),
              (std::vector<std::string>{"2024-02-27", "2024-02-28", "2024-02-29", "2024-03-01"}));
}

// A missing parameter gets a default, but a present one that is no choice is refused and not
// replaced. 30 February is an error instead of rolling into March, and a range of more than six
// years is too long.
TEST(DashboardView, RefusesWhatIsNoChoice) {
    const std::map<std::string, std::string> cases[] = {
        {{"period", "14"}},
        {{"period", "month"}, {"month", "2026-13"}},
        {{"period", "range"}, {"from", "2026-02-30"}, {"to", "2026-03-01"}},
        {{"period", "range"}, {"from", "2026-03-02"}, {"to", "2026-03-01"}},
        {{"period", "range"}, {"from", "2020-01-01"}, {"to", "2026-03-01"}},
        {{"split", "version"}},
        {{"layout", "<pie>"}},
    };
    for (const auto& params : cases) {
        std::string error;
        EXPECT_FALSE(ParseView(params, "2026-12-18", error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(DashboardView, QueryKeepsEveryChoice) {
    std::string error;
    const auto view = ParseView({{"period", "range"},
                                 {"from", "2026-01-01"},
                                 {"to", "2026-01-31"},
                                 {"product", "a&b"},
                                 {"split", "action"},
                                 {"layout", "lines"}},
                                "2026-12-18", error);
    ASSERT_TRUE(view) << error;
    const std::string query = ViewQuery(*view);
    // The view goes out as a query and back through both parsers, as when a link is followed. The
    // product a&b would break apart here if it were not encoded.
    const auto again = ParseView(ParseQuery(query), "2026-12-18", error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->from, view->from);
    EXPECT_EQ(again->to, view->to);
    EXPECT_EQ(again->filters, view->filters);
    EXPECT_EQ(again->split, "action");
    EXPECT_EQ(again->layout, "lines");
    // The second argument changes the link only: an empty product drops that filter, the channel
    // is added, and the other choices are kept.
    EXPECT_EQ(ViewQuery(*view, {{"product", ""}, {"channel", "C 1"}}),
              "period=range&from=2026-01-01&to=2026-01-31&split=action&layout=lines&channel=C%201");
}

// A page whose every client value is hostile shows them as text: no element or attribute of
// theirs appears in it.
TEST(DashboardPage, HostileValuesStayText) {
    const std::string script = "<script>alert(1)</script>";
    // The leading quote would close an attribute's value and let an event handler follow it.
    const std::string attribute = "\" onmouseover=\"alert(2)";
    std::string error;
    // The hostile product is a filter as well, and splitting by product makes hostile values the
    // names of the chart's series.
    auto view = ParseView({{"period", "7"}, {"product", attribute}, {"split", "product"}}, "2026-12-18", error);
    ASSERT_TRUE(view);
    PageData data;
    data.days = DaysBetween(view->from, view->to);
    data.perDay = {{{"2026-12-18"}, 3, 2}};
    // The split rows agree with the day's total above: 2 + 1 = 3.
    data.perDaySplit = {{{"2026-12-18", script}, 2, 1}, {{"2026-12-18", attribute}, 1, 1}};
    data.perDayVersion = {{{"2026-12-18", script}, 3, 2}};
    // Looping over kTableKeys puts both hostile values in each table, whatever keys the list
    // holds.
    for (CountKey key : kTableKeys) {
        data.tables[key] = {{{script}, 2, 1}, {{attribute}, 1, 1}};
        data.tableTotals[key] = 2;
    }
    const std::string html = RenderPage(*view, data, "Europe/Berlin");
    // This searches the whole page, so RenderPage may not emit a script element of its own either.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("\" onmouseover"), std::string::npos);
    // The escaped forms must be present; without this, a page that left the values out would pass
    // the checks above.
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("&quot; onmouseover=&quot;alert(2)"), std::string::npos);
    EXPECT_NE(html.find("Europe/Berlin"), std::string::npos);
    // Links carry the value URL-encoded.
    EXPECT_NE(html.find("product=%3Cscript%3Ealert%281%29%3C%2Fscript%3E"), std::string::npos);
}

// A series holds one value per day, matched by position: {5, 0} is 5 on the 17th and 0 on the
// 18th.
TEST(DashboardChart, StacksEachDaysValues) {
    const std::vector<std::string> days{"2026-12-17", "2026-12-18"};
    const std::string svg =
        DrawChart({"c", "Hits", "hits", "day (UTC)", false}, days, {{"a", {5, 0}}, {"<b>", {7, 3}}});
    EXPECT_NE(svg.find("data-day=\"2026-12-17\" data-series=\"a\" data-value=\"5\""), std::string::npos);
    EXPECT_NE(svg.find("data-day=\"2026-12-17\" data-series=\"&lt;b&gt;\" data-value=\"7\""), std::string::npos);
    EXPECT_EQ(svg.find("data-day=\"2026-12-18\" data-series=\"a\""), std::string::npos);  // no bar for 0
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
    EXPECT_NE(svg.find(">hits</text>"), std::string::npos);
    // Counts under a thousand stay whole; 12000 / 1000 gives 12k with no decimal, and 1500000 /
    // 1000000 gives 1.5M.
    EXPECT_EQ(ShortCount(950), "950");
    EXPECT_EQ(ShortCount(12000), "12k");
    EXPECT_EQ(ShortCount(1500000), "1.5M");
}

class DashboardAccess : public ::testing::Test {
protected:
    // The clock that `access` reads through its lambda; tests move time by changing it, without
    // sleeping. It and `options` must stay declared before `access`, because members are
    // initialised in that order.
    std::int64_t now = 1000000;
    // The tests below rely on these bounds: a session ends after 3600 seconds, three may be open
    // at once, and within 300 seconds three failures block an address and five block everyone.
    AccessOptions options{3600, 3, 300, 3, 5};
    Access access{"s3cret-token", options, [this] { return now; }};

    // Drops the retry time; a test that needs it calls LogIn itself.
    Access::Login Try(const std::string& token, const std::string& address, std::string* session = nullptr) {
        std::string id;
        std::int64_t retry = 0;
        const auto result = access.LogIn(token, address, id, retry);
        if (session) *session = id;
        return result;
    }
};

TEST_F(DashboardAccess, TokenMustMatchWhole) {
    EXPECT_TRUE(access.TokenMatches("s3cret-token"));
    // Near misses: a prefix, a trailing space, another case, and the 12 characters followed by a
    // NUL, which a C-string comparison would accept.
    for (const std::string& wrong : std::vector<std::string>{"", "s3cret-toke", "s3cret-token ", "S3cret-token",
                                                             std::string("s3cret-token\0", 13)})
        EXPECT_FALSE(access.TokenMatches(wrong)) << wrong;
}

TEST_F(DashboardAccess, SessionLastsUntilLogoutOrExpiry) {
    std::string first, second;
    ASSERT_EQ(Try("s3cret-token", "10.0.0.1", &first), Access::Login::Opened);
    ASSERT_EQ(Try("s3cret-token", "10.0.0.1", &second), Access::Login::Opened);
    EXPECT_EQ(first.size(), 64u);
    EXPECT_NE(first, second);
    EXPECT_TRUE(access.SessionOpen(first));
    EXPECT_FALSE(access.SessionOpen(first.substr(1)));
    EXPECT_FALSE(access.SessionOpen(""));
    // Logging out closes that session alone, though both came from the same address.
    access.LogOut(first);
    EXPECT_FALSE(access.SessionOpen(first));
    EXPECT_TRUE(access.SessionOpen(second));
    // The limit is exclusive: at exactly 3600 seconds the session is already closed.
    now += 3600;
    EXPECT_FALSE(access.SessionOpen(second));
}

TEST_F(DashboardAccess, OldestSessionGivesWayPastTheBound) {
    std::string ids[4];
    for (auto& id : ids) {
        ASSERT_EQ(Try("s3cret-token", "10.0.0.1", &id), Access::Login::Opened);
        // Gives each login its own second, so that which session is oldest is never a tie. The
        // fourth login still succeeds, at the cost of the first.
        ++now;
    }
    EXPECT_FALSE(access.SessionOpen(ids[0]));
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(access.SessionOpen(ids[i]));
}

TEST_F(DashboardAccess, FailuresAreLimitedPerAddressAndOverall) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Try("guess", "10.0.0.1"), Access::Login::Refused);
    // Even the right token is not heard from that address now; another address still is.
    EXPECT_EQ(Try("s3cret-token", "10.0.0.1"), Access::Login::Limited);
    EXPECT_EQ(Try("s3cret-token", "10.0.0.2"), Access::Login::Opened);
    EXPECT_EQ(Try("guess", "10.0.0.2"), Access::Login::Refused);
    // The fifth failure: 3 + 1 + 1. It is still Refused, which shows that the Limited attempt
    // above was not counted; otherwise the bound of five would have been reached one guess
    // earlier.
    EXPECT_EQ(Try("guess", "10.0.0.3"), Access::Login::Refused);
    // Five failures in the window from all addresses: everyone waits.
    EXPECT_EQ(Try("s3cret-token", "10.0.0.4"), Access::Login::Limited);
    std::string id;
    std::int64_t retry = 0;
    EXPECT_EQ(access.LogIn("s3cret-token", "10.0.0.4", id, retry), Access::Login::Limited);
    // The clock has not moved since the failures, so the whole window is left to wait.
    EXPECT_EQ(retry, 300);
    // At exactly 300 seconds the failures no longer count, so even the address that made three of
    // them gets in.
    now += 300;
    EXPECT_EQ(Try("s3cret-token", "10.0.0.1"), Access::Login::Opened);
}

}  // namespace
}  // namespace collector
