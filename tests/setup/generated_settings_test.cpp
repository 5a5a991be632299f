// Settings generated on the machine: the form of each value, that the program accepts them, that
// no character is favoured, and that a failing random source gives nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "files/InstallSettings.h"
#include "platform/Crypto.h"
#include "setup/GeneratedSettings.h"
#include "store/PasswordSettings.h"
#include "support/SettingsFileTest.h"
#include "support/TempDir.h"

namespace {

// Hands out `bytes` in order, then fails.
setup::RandomSource Replay(std::vector<uint8_t> bytes) {
    auto data = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    auto at = std::make_shared<std::size_t>(0);
    return [data, at](uint8_t* out, std::size_t size) {
        if (*at + size > data->size()) return false;
        std::memcpy(out, data->data() + *at, size);
        *at += size;
        return true;
    };
}

std::string Value(const std::string& text, const std::string& name) {
    std::smatch match;
    const std::regex line("(^|\n)" + name + " = ([^\n]*)\n");
    return std::regex_search(text, match, line) ? match[2].str() : std::string("<missing>");
}

using GeneratedSettingsTest = testsupport::SettingsFileTest;

TEST_F(GeneratedSettingsTest, ValuesHaveTheirFormAndTheProgramAcceptsThem) {
    const auto text = setup::GenerateSettingsText(platform::FillRandom, "HOST-7");
    ASSERT_TRUE(text);
    EXPECT_TRUE(std::regex_match(Value(*text, "password_seed"), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{2}")));
    EXPECT_TRUE(std::regex_match(Value(*text, "password_key"), std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(Value(*text, "password_iv"), std::regex("[A-Za-z0-9]{16}")));
    EXPECT_NE(text->find("generated on HOST-7 "), std::string::npos);
    EXPECT_EQ(Value(*text, "statistics_url"), "<missing>") << "the URL is left to the program's default";

    const InstallSettings settings = LoadText(*text);
    ASSERT_TRUE(settings.ok()) << settings.error();
    PasswordSettings values;
    std::string error;
    EXPECT_TRUE(ReadPasswordSettings(settings, values, error)) << error;
}

TEST(GeneratedSettings, TwoInstallationsGetDifferentValues) {
    const auto first = setup::GenerateSettingsText(platform::FillRandom, "h");
    const auto second = setup::GenerateSettingsText(platform::FillRandom, "h");
    ASSERT_TRUE(first && second);
    for (const char* name : {"password_seed", "password_key", "password_iv"})
        EXPECT_NE(Value(*first, name), Value(*second, name)) << name;
}

TEST(GeneratedSettings, BytesThatWouldFavourPartOfAnAlphabetAreDrawnAgain) {
    // 62 letters and digits: bytes 248..255 would favour the first eight characters, so they are
    // drawn again. From a source alternating 250 (taken, it would be 'C') and 0 ('A') the vector
    // is all 'A'.
    std::vector<uint8_t> alternating;
    for (int i = 0; i < 1024; ++i) alternating.push_back(i % 2 == 0 ? 250 : 0);
    const auto text = setup::GenerateSettingsText(Replay(alternating), "h");
    ASSERT_TRUE(text);
    EXPECT_EQ(Value(*text, "password_iv"), std::string(16, 'A'));
    // Hexadecimal digits divide 256 evenly: every byte is taken (250 is 'A'/'a', 0 is '0').
    EXPECT_EQ(Value(*text, "password_key"), "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0");

    const std::vector<uint8_t> onlySkipped(4096, 250);
    EXPECT_FALSE(setup::GenerateSettingsText(Replay(onlySkipped), "h")) << "a source of only skipped bytes runs dry";
}

TEST(GeneratedSettings, AFailingSourceGivesNothing) {
    EXPECT_FALSE(setup::GenerateSettingsText([](uint8_t*, std::size_t) { return false; }, "h"));
}

}  // namespace
