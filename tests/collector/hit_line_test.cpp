// Splitting hit lines: eight separators always split; more are split only where the time, the
// value and the MAC address leave one reading.
#include <gtest/gtest.h>

#include "collector/ingest/HitLine.h"

namespace collector {
namespace {

// Runs SplitHitLine over a table that pairs each line with its nine expected fields or with a
// refusal, then checks directly the time and MAC forms that settle a line with surplus separators.
// A row's fields are compared only when split is true; refused rows leave them as null pointers,
// which must not reach the comparison.
struct LineCase {
    const char* label;
    const char* line;
    bool split;
    std::array<const char*, kHitFieldCount> fields;  // when split
};

// With exactly eight separators the forms are not checked, so even x$y$z passes. In "dollar in
// action id" the MAC is the sixth piece instead of the fifth, so one separator before it belongs
// to a field; 7 does not pass as the value but the next 1 does, which gives action id 1$7. With
// 1$1$1 either the second or the third 1 could be the value, so the line is refused.
const LineCase kLines[] = {
    {"plain",
     "2016-08-03 09:05:07$17$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$u2",
     true,
     {"2016-08-03 09:05:07", "17", "1", "3f2a9c", "00-1A-2B-3C-4D-5E", "7.2.0", "C01", "demo", "u2"}},
    {"empty user id and MAC",
     "2016-08-03 09:05:07$17$1$3f2a9c$$7.2.0$C01$demo$",
     true,
     {"2016-08-03 09:05:07", "17", "1", "3f2a9c", "", "7.2.0", "C01", "demo", ""}},
    {"eight separators, odd values", "x$y$z$u$m$v$c$p$q", true, {"x", "y", "z", "u", "m", "v", "c", "p", "q"}},
    {"all empty", "$$$$$$$$", true, {"", "", "", "", "", "", "", "", ""}},
    {"dollar in action id",
     "2016-08-03 09:05:07$1$7$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$u2",
     true,
     {"2016-08-03 09:05:07", "1$7", "1", "3f2a9c", "00-1A-2B-3C-4D-5E", "7.2.0", "C01", "demo", "u2"}},
    {"dollar in uuid",
     "2016-08-03 09:05:07$17$1$3f$2a$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$u2",
     true,
     {"2016-08-03 09:05:07", "17", "1", "3f$2a", "00-1A-2B-3C-4D-5E", "7.2.0", "C01", "demo", "u2"}},
    {"dollar in product name: four values after the MAC cannot be told apart",
     "2016-08-03 09:05:07$17$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$de$mo$u2",
     false,
     {}},
    {"two readings before the MAC", "2016-08-03 09:05:07$1$1$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$u2", false, {}},
    {"no time first", "yesterday$1$7$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$u2", false, {}},
    {"no MAC form", "2016-08-03 09:05:07$1$7$1$3f2a9c$00-1a-2b-3c-4d-5e$7.2.0$C01$demo$u2", false, {}},
    {"too few fields", "2016-08-03 09:05:07$17$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$demo", false, {}},
    {"not a hit at all", "hello", false, {}},
};

TEST(HitLineTest, SplitsWhereOneReadingFits) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.label);
        const SplitLine got = SplitHitLine(c.line);
        // A wrong flag ends the whole test, as the fields would mean nothing; a wrong field is
        // reported and the loop goes on.
        ASSERT_EQ(got.split, c.split);
        if (!c.split) continue;
        for (std::size_t i = 0; i < kHitFieldCount; ++i) EXPECT_EQ(got.fields[i], c.fields[i]) << "field " << i;
    }
}

TEST(HitLineTest, TimeAndMacForms) {
    // The calendar counts, not just the shape: 29 February passes in 2024, a leap year, and fails
    // in 2023.
    const std::pair<const char*, bool> times[] = {
        {"2016-08-03 09:05:07", true},  {"2024-02-29 23:59:59", true},  {"2023-02-29 00:00:00", false},
        {"2016-13-03 09:05:07", false}, {"2016-08-03 24:00:00", false}, {"2016-08-03T09:05:07", false},
        {"2016-08-03 09:05", false},
    };
    for (const auto& [text, ok] : times) EXPECT_EQ(IsHitTime(text), ok) << text;
    // Only six upper-case pairs joined by hyphens pass, which is why the lower-case row in kLines
    // is refused.
    const std::pair<const char*, bool> macs[] = {
        {"00-1A-2B-3C-4D-5E", true}, {"00:1A:2B:3C:4D:5E", false}, {"00-1a-2b-3c-4d-5e", false}, {"00-1A-2B", false}};
    for (const auto& [text, ok] : macs) EXPECT_EQ(IsMacText(text), ok) << text;
}

// A line of many separators is answered at once, not by trying every way to cut it.
TEST(HitLineTest, ManySeparatorsStayCheap) {
    std::string line = "2016-08-03 09:05:07";
    // Choosing 8 cuts among 20,000 separators gives over 10^29 ways, so a search through them
    // would never end.
    for (int i = 0; i < 20000; ++i) line += "$1";
    EXPECT_FALSE(SplitHitLine(line).split);
}

}  // namespace
}  // namespace collector
