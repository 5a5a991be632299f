#include <gtest/gtest.h>

#include "app/TallybookApp.h"
#include "app/TextUtil.h"

namespace {

using Tokens = std::vector<std::string>;

TEST(SplitString, BehavesLikeStrtok) {
    struct Case {
        std::string delimiters;
        std::string text;
        Tokens tokens;
    } cases[] = {
        {"|", "a|b", {"a", "b"}},
        {"|", "a||b", {"a", "b"}},
        {"|", "|a|b|", {"a", "b"}},
        {"|", "", {}},
        {"|", "|||", {}},
        {"|", "a b | c", {"a b ", " c"}},
        {"|,", "a,b|c", {"a", "b", "c"}},
        {"|", std::string("a|b\0|c", 6), {"a", "b"}},  // a zero byte ends the text
        {"|", "d\xC3\xA9mo|x", {"d\xC3\xA9mo", "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitString(c.delimiters, c.text), c.tokens) << c.text;
}

TEST(TrimCommandLine, RemovesWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(TrimCommandLine(L"  \t-start|a b|c \r\n"), L"-start|a b|c");
    EXPECT_EQ(TrimCommandLine(L" \t "), L"");
    EXPECT_EQ(TrimCommandLine(L"\"-start|x\""), L"\"-start|x\"");
}

}  // namespace
