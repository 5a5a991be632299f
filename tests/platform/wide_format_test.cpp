/*
 * Checks that format strings in the Windows style, where %s and %c take wide arguments, are
 * rewritten to %ls and %lc and then formatted correctly. AdaptWideFormat is tested on strings
 * alone; Format drives FormatWideV with real arguments.
 */
#include <gtest/gtest.h>

#include <cstdarg>

#include "platform/TextCodec.h"
#include "platform/WideFormat.h"

namespace {

std::wstring Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out;
    platform::FormatWideV(out, format, args);
    va_end(args);
    return out;
}

// In "%%s" the two percent signs form a literal one, so the s is plain text and stays. A lone "%"
// at the end must not make the scan run past the string.
TEST(WideFormat, AdaptsWindowsConversionsOnly) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"strCmd=%s", L"strCmd=%ls"},
        {L"%-10s|%.3s", L"%-10ls|%.3ls"},
        {L"%c", L"%lc"},
        {L"%ls %d %5.2f", L"%ls %d %5.2f"},
        {L"100%% %s", L"100%% %ls"},
        {L"%%s", L"%%s"},
        {L"end%", L"end%"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::AdaptWideFormat(c.in), c.out) << c.in;
}

TEST(WideFormat, FormatsWideArgumentsOfAnyLength) {
    EXPECT_EQ(Format(L"Open DB err  Err=[%d],msg=[%s]", 26, L"file \u4E2D"),
              L"Open DB err  Err=[26],msg=[file \u4E2D]");
    // Long enough that a small fixed buffer would cut it or fail.
    const std::wstring long_text(20000, L'x');
    EXPECT_EQ(Format(L"[%s]", long_text.c_str()), L"[" + long_text + L"]");
}

// A code point above U+FFFF is two wide characters where wchar_t has 16 bits; it must pass
// through whole.
TEST(WideFormat, KeepsCodePointsAboveTheBasicPlaneWhole) {
    const std::wstring smiley = platform::Utf8ToWideText("\xF0\x9F\x98\x80");
    const std::wstring text = L"a" + smiley + L"b";
    EXPECT_EQ(Format(L"<%s>", text.c_str()), L"<" + text + L">");
    EXPECT_EQ(platform::WideToUtf8Text(Format(L"%s|%d", text.c_str(), 7)),
              "a\xF0\x9F\x98\x80"
              "b|7");
}

}  // namespace
