/*
 * Checks the conversions between UTF-8 and wide text in both directions, and the separate path
 * conversions that keep bytes which text conversion would replace. Decoding is a table of named
 * cases run through one parameterized body; the surrogate and path tests loop over local tables
 * and print the case name on failure. Code points above U+FFFF are built by Wide, so the same
 * expectations hold for either width of wchar_t. Checks that make sense for one width or platform
 * only are guarded or skipped.
 */
#include <gtest/gtest.h>

#include "platform/TextCodec.h"

namespace {

// `cp` as wide text: one unit where wchar_t has 32 bits, a surrogate pair where it has 16.
std::wstring Wide(char32_t cp) {
    if (sizeof(wchar_t) == 4 || cp < 0x10000) return std::wstring(1, static_cast<wchar_t>(cp));
    // For 0x1F600 the remainder is 0xF600: its upper ten bits, 0x3D, give the high surrogate
    // 0xD83D and its lower ten, 0x200, give the low surrogate 0xDE00.
    cp -= 0x10000;
    return {static_cast<wchar_t>(0xD800 + (cp >> 10)), static_cast<wchar_t>(0xDC00 + (cp & 0x3FF))};
}

struct DecodeCase {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Utf8Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, GivesCodePointsAndReplacesEachBadSequence) {
    EXPECT_EQ(platform::Utf8ToWideText(GetParam().utf8), GetParam().wide);
}

// A cut-off but so far valid start such as E4 B8 gives one U+FFFD for the whole piece. ED A0 80
// gives three, because ED allows only 80 to 9F next, which leaves every byte bad by itself; F4 90
// 80 80 gives four, since F4 allows at most 8F. The embedded zero needs explicit lengths, or both
// strings would end after "a".
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Decode,
                         testing::Values(DecodeCase{"empty", "", L""}, DecodeCase{"ascii", "abc|1", L"abc|1"},
                                         DecodeCase{"two_byte", "d\xC3\xA9mo", L"d\u00E9mo"},
                                         DecodeCase{"three_byte", "\xE4\xB8\xAD", L"\u4E2D"},
                                         DecodeCase{"four_byte", "\xF0\x9F\x98\x80", Wide(0x1F600)},
                                         DecodeCase{"highest", "\xF4\x8F\xBF\xBFz", Wide(0x10FFFF) + L"z"},
                                         DecodeCase{"lone_continuation", "a\x80z", L"a\uFFFDz"},
                                         DecodeCase{"truncated_at_end", "a\xE4\xB8", L"a\uFFFD"},
                                         DecodeCase{"truncated_before_ascii", "\xE4\xB8x", L"\uFFFDx"},
                                         DecodeCase{"overlong", "\xC0\xAF", L"\uFFFD\uFFFD"},
                                         DecodeCase{"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
                                         DecodeCase{"above_max", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
                                         DecodeCase{"invalid_byte", "\xFF", L"\uFFFD"},
                                         DecodeCase{"embedded_zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Encode, RoundTripsEveryPlaneAndReplacesNonScalars) {
    const std::wstring text = std::wstring(L"x\u00E9\u4E2D") + Wide(0x1F600);
    // The four characters take one, two, three and four bytes, so each UTF-8 length is covered.
    EXPECT_EQ(platform::WideToUtf8Text(text), "x\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(platform::Utf8ToWideText(platform::WideToUtf8Text(text)), text);
    EXPECT_EQ(platform::WideToUtf8Text(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    // A 16-bit wchar_t would cut 0x110000 down to 0, a valid character, so this check needs the
    // wide type.
    if constexpr (sizeof(wchar_t) == 4) {
        EXPECT_EQ(platform::WideToUtf8Text(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
    }
}

// Where wide text is UTF-16, only a high surrogate followed by a low one is a code point;
// every surrogate without its partner is replaced on its own.
TEST(Utf8Encode, JoinsSurrogatePairsAndReplacesLoneSurrogates) {
    // The skip returns from the test at run time; the rest must still compile where wchar_t has 32
    // bits.
    if constexpr (sizeof(wchar_t) != 2) GTEST_SKIP() << "wide text is UTF-32 here";
    const auto units = [](std::initializer_list<unsigned> list) {
        std::wstring text;
        for (unsigned u : list) text += static_cast<wchar_t>(u);
        return text;
    };
    // In "two highs then low" the first 0xD83D has no partner and is replaced, while the second
    // joins 0xDE00. Literals are split before "b" because it is a hex digit and would lengthen the
    // escape in front of it.
    const struct {
        const char* name;
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {"pair", units({'a', 0xD83D, 0xDE00, 'b'}),
         "a\xF0\x9F\x98\x80"
         "b"},
        {"lowest pair", units({0xD800, 0xDC00}), "\xF0\x90\x80\x80"},
        {"lone high at end", units({'a', 0xD83D}), "a\xEF\xBF\xBD"},
        {"lone high before text", units({0xD83D, 'b'}),
         "\xEF\xBF\xBD"
         "b"},
        {"lone low", units({0xDE00, 'b'}),
         "\xEF\xBF\xBD"
         "b"},
        {"reversed pair", units({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"two highs then low", units({0xD83D, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::WideToUtf8Text(c.wide), c.utf8) << c.name;
}

}  // namespace

namespace {

// Paths keep their bytes: valid UTF-8 decodes as text, each byte of a bad sequence is kept.
TEST(PathCodec, KeepsTheBytesOfEveryPath) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names files in UTF-16 and narrow paths in the ANSI code page: no byte paths";
#endif
    // A kept byte becomes 0xDC00 plus its value, so E9 turns into 0xDCE9. ED B3 A9 is the
    // three-byte form of that same 0xDCE9; it has to stay three kept bytes, or two different paths
    // would share one wide name.
    const struct {
        const char* name;
        std::string narrow;
        std::wstring wide;
    } cases[] = {
        {"ascii", "/var/lib", L"/var/lib"},
        {"utf8", "/tmp/d\xC3\xA9mo", L"/tmp/d\u00E9mo"},
        {"latin1", "/tmp/d\xE9mo", std::wstring(L"/tmp/d") + static_cast<wchar_t>(0xDCE9) + L"mo"},
        {"truncated", "a\xE4\xB8", std::wstring(L"a") + static_cast<wchar_t>(0xDCE4) + static_cast<wchar_t>(0xDCB8)},
        {"encoded_surrogate", "\xED\xB3\xA9",
         std::wstring{static_cast<wchar_t>(0xDCED), static_cast<wchar_t>(0xDCB3), static_cast<wchar_t>(0xDCA9)}},
        {"ff", "\xFF", std::wstring(1, static_cast<wchar_t>(0xDCFF))},
    };
    // Both directions are compared, so a path that loses a byte either way fails here.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::NarrowPathToWide(c.narrow), c.wide) << c.name;
        EXPECT_EQ(platform::WideToNarrowPath(c.wide), c.narrow) << c.name;
        EXPECT_EQ(platform::WideToSqlitePath(c.wide), c.narrow) << c.name;
    }
    // As text the kept byte is no character.
    EXPECT_EQ(platform::WideToUtf8Text(platform::NarrowPathToWide("\xE9")), "\xEF\xBF\xBD");
}

}  // namespace
