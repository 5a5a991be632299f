// The argument trimmed by one rule on both systems: each row runs through this build and through
// the Windows build under Wine (BothSystems.h). White space at either end is dropped, so the hit
// is delivered with its fields as they are inside; a character that is not white space stays
// part of the first field, whose mode it spoils, so the argument is refused (nothing stored).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "e2e/BothSystems.h"

namespace e2e {
namespace {

struct TrimCase {
    const char* name;
    const char* before;   // put in front of the argument (UTF-8)
    const char* product;  // its product name field
    const char* after;    // put behind it
    bool delivered;       // false: refused
};

// Only what Wine hands over unchanged: an argument with a blank or a tab is put in quotes.
const TrimCase kTrimCases[] = {
    {"IdeographicSpace", "\u3000", "demo", "\u3000", true},
    {"NoBreakSpaces", "\u00A0", "demo", "\u202F", true},
    {"EmAndHairSpace", "\u2003", "demo", "\u200A", true},
    {"LineAndParagraphSeparators", "\u2028", "demo", "\u2029", true},
    {"OghamAndMathematicalSpace", "\u1680", "demo", "\u205F", true},
    {"ControlCharacters", "\v\f", "demo", "\r\n", true},
    {"SpaceInsideAFieldIsKept", "\u3000", "demo\u3000x", "", true},
    {"NextLineIsNoWhiteSpace", "\u0085", "demo", "", false},
    {"ZeroWidthSpaceIsNoWhiteSpace", "\u200B", "demo", "", false},
};

class TrimmedArgument : public BothSystemsFixture, public testing::WithParamInterface<TrimCase> {};

TEST_P(TrimmedArgument, IsStoredWithItsInnerFieldsOrRefused) {
    const auto& c = GetParam();
    const std::string argument = std::string(c.before) + "-start|17|C01|3f2a9c|7.2.0|" + c.product + "|u1" + c.after;

    ASSERT_EQ(RunOn(argument), 0);
    const auto lines = UploadedLines();
    if (!c.delivered) {
        EXPECT_TRUE(lines.empty());
        EXPECT_TRUE(StoredHits().empty());
        return;
    }
    ASSERT_EQ(lines.size(), 1u);
    const auto fields = LineFields(lines[0]);
    ASSERT_EQ(fields.size(), 9u) << lines[0];
    EXPECT_EQ(fields[1], "17");
    EXPECT_EQ(fields[7], c.product);
    EXPECT_EQ(fields[8], "u1");
}

INSTANTIATE_TEST_SUITE_P(Arguments, TrimmedArgument, testing::ValuesIn(kTrimCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
