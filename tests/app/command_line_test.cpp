#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "app/TallybookApp.h"
#include "device/MacAddress.h"
#include "files/LogClockForTesting.h"
#include "files/LogFormat.h"
#include "hit/TextUtil.h"
#include "support/FixedTime.h"
#include "support/TempDir.h"

namespace {

using testsupport::FixedTime;

class AnalyzeCmd : public testing::Test {
protected:
    void SetUp() override {
        g_CmdHit = HitStatis();
        root.EnableLog();
        SetLogClock(&FixedTime);
    }
    void TearDown() override {
        SetLogClock(nullptr);
        g_CmdHit = HitStatis();
    }

    // The log entries of this test without their time stamps.
    std::string Log() const {
        std::string text = root.LogText();
        const std::string stamp = "[2016-8-3 09:05:07:42]";
        for (size_t at; (at = text.find(stamp)) != std::string::npos;) text.erase(at, stamp.size());
        return text;
    }

    testsupport::TempDir dir;
    testsupport::ScopedDataRoot root{dir.path()};
};

TEST_F(AnalyzeCmd, AcceptedArgumentsFillTheHit) {
    struct Case {
        std::wstring argument;
        HitStatis expected;  // mac is filled from the machine below
    } cases[] = {
        {L"-start|17|C01|3f2a9c|7.2.0|demo|user_id",
         {"", "", "17", "1", "1", "3f2a9c", "", "7.2.0", "C01", "demo", ""}},
        {L"-install|17|C01|3f2a9c|7.2.0|demo|user_id",
         {"", "", "17", "0", "1", "3f2a9c", "", "7.2.0", "C01", "demo", ""}},
        {L"|-start|17|C01|3f2a9c|7.2.0|demo|u1|", {"", "", "17", "1", "1", "3f2a9c", "", "7.2.0", "C01", "demo", "u1"}},
        {L"-start|17|C01|3f2a9c|7.2.0|demo|USER_ID",
         {"", "", "17", "1", "1", "3f2a9c", "", "7.2.0", "C01", "demo", "USER_ID"}},
        {L"-start|17|C01|3f2a9c|7.2.0|demo|user_id ",
         {"", "", "17", "1", "1", "3f2a9c", "", "7.2.0", "C01", "demo", "user_id "}},
        {L"-start|a b|C01|'q\"|7.2.0|d\u00E9mo \u4E2D|u",
         {"", "", "a b", "1", "1", "'q\"", "", "7.2.0", "C01", "d\xC3\xA9mo \xE4\xB8\xAD", "u"}},
    };
    const std::string mac = WideToUtf8(GetMacAddress());
    for (Case& c : cases) {
        g_CmdHit = HitStatis();
        ASSERT_TRUE(analyzeCmd(c.argument)) << WideToUtf8(c.argument);
        c.expected.mac = mac;
        EXPECT_EQ(g_CmdHit, c.expected) << WideToUtf8(c.argument);
    }
    EXPECT_NE(Log().find("analyzeCmd(CString strCmd) begin\nanalyzeCmd(CString strCmd) end\n"), std::string::npos);
}

TEST_F(AnalyzeCmd, RefusedArgumentsLogWhyAndLeaveTheHitEmpty) {
    struct Case {
        std::wstring argument;
        std::string line;
    } cases[] = {
        {L"", "analyzeCmd(CString strCmd) resultVec.size()!=7 size=[0]"},
        {L"-start|17||3f2a9c|7.2.0|demo|u1", "analyzeCmd(CString strCmd) resultVec.size()!=7 size=[6]"},
        {L"-start|17|C01|3f2a9c|7.2.0|demo|u1|x", "analyzeCmd(CString strCmd) resultVec.size()!=7 size=[8]"},
        {L"-START|17|C01|3f2a9c|7.2.0|demo|u1", "analyzeCmd(CString strCmd) resultVec[0]=[-START]"},
        {L"-start |17|C01|3f2a9c|7.2.0|demo|u1", "analyzeCmd(CString strCmd) resultVec[0]=[-start ]"},
        {L"\"-start|17|C01|3f2a9c|7.2.0|demo|u1\"", "analyzeCmd(CString strCmd) resultVec[0]=[\"-start]"},
        {L"-st\u00E4rt|17|C01|3f2a9c|7.2.0|demo|u1", "analyzeCmd(CString strCmd) resultVec[0]=[-st\xC3\xA4rt]"},
    };
    for (const Case& c : cases) {
        root.DisableLog();
        std::filesystem::remove(root.logFolder() / "Tallybook.txt");
        root.EnableLog();
        EXPECT_FALSE(analyzeCmd(c.argument));
        EXPECT_EQ(g_CmdHit, HitStatis());
        EXPECT_EQ(Log(), "analyzeCmd(CString strCmd) begin\n" + c.line + "\n") << WideToUtf8(c.argument);
    }
}

// One rule on every system (this table runs on Linux and under Wine): the Windows runtime's
// white space, whatever the C library of the system says.
TEST(TrimCommandLine, RemovesTheSameWhiteSpaceAtBothEndsOnEverySystem) {
    const struct {
        const wchar_t* text;
        const wchar_t* trimmed;
    } cases[] = {
        {L"  \t-start|a b|c \r\n", L"-start|a b|c"},
        {L" \t ", L""},
        {L"", L""},
        {L"\v\f-start\v\f", L"-start"},
        {L"\"-start|x\"", L"\"-start|x\""},
        {L"\u3000-start|x\u3000", L"-start|x"},
        {L"\u00A0\u1680-start\u202F\u205F", L"-start"},
        {L"\u2000\u2003\u200A-start\u2028\u2029", L"-start"},
        {L"-start|a\u3000b|c", L"-start|a\u3000b|c"},    // kept inside
        {L"\u0085-start\u0085", L"\u0085-start\u0085"},  // next line: no white space here
        {L"\u200B-start\u200B", L"\u200B-start\u200B"},  // zero width space: neither
        {L"\u1FFF-start\u200C", L"\u1FFF-start\u200C"},  // just outside U+2000 to U+200A
    };
    for (const auto& c : cases) EXPECT_EQ(TrimCommandLine(c.text), c.trimmed) << WideToUtf8(c.text);
}

}  // namespace
