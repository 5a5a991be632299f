/*
 * Checks SplitString against a table of cases: neighbouring delimiters give no empty tokens, and
 * blanks inside tokens stay.
 */
#include <gtest/gtest.h>

#include "hit/TextUtil.h"

namespace {

using Tokens = std::vector<std::string>;

TEST(SplitString, BehavesLikeStrtok) {
    struct Case {
        // A set of single separators, not one string: "|," splits "a,b|c" into three tokens.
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
    // EXPECT_EQ does not stop the loop, so one run reports every failing case.
    for (const Case& c : cases) EXPECT_EQ(SplitString(c.delimiters, c.text), c.tokens) << c.text;
}

}  // namespace
