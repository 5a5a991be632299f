// The database password settings: each of the three checked, and the shipped example.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/InstallSettings.h"
#include "store/PasswordSettings.h"
#include "store/StoreTestSupport.h"
#include "support/SettingsFileTest.h"
#include "support/TempDir.h"

namespace {

using testsupport::ScopedEnv;

using PasswordSettingsTest = testsupport::SettingsFileTest;

TEST_F(PasswordSettingsTest, PasswordSettingsAreChecked) {
    // Accepted: hexadecimal digits in either case.
    const std::vector<storetest::BrokenSettings> accepted = {
        {"password_seed = A3E71C05-92FB-7E\npassword_key = 00112233445566778899AABBCCDDeeff\n"
         "password_iv = Tallybook-IV-000\n",
         ""}};
    // The accepted case goes in front of the refused ones, and one loop runs them all. An empty
    // expected error marks a text that must be accepted, so the same field decides both the result
    // and the message.
    std::vector<storetest::BrokenSettings> cases = storetest::BrokenPasswordSettings(path());
    cases.insert(cases.begin(), accepted.begin(), accepted.end());
    for (const auto& c : cases) {
        PasswordSettings read;
        std::string error;
        const bool ok = ReadPasswordSettings(LoadText(c.text), read, error);
        EXPECT_EQ(ok, c.error.empty()) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        if (ok) {
            EXPECT_EQ(read.seed, "A3E71C05-92FB-7E");
            // The key is written as 32 hexadecimal digits and decoded to 16 bytes, "00" to 0x00
            // and "ff" to 0xff, while the IV is 16 characters taken as they stand.
            // "Tallybook-IV-000" is exactly 16 long.
            const AesBlock expectedKey{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
            EXPECT_EQ(read.key, expectedKey);
            EXPECT_EQ(std::string(read.iv.begin(), read.iv.end()), "Tallybook-IV-000");
        }
    }
}

TEST_F(PasswordSettingsTest, MissingFileIsNamedInTheError) {
    PasswordSettings read;
    std::string error;
    // The test writes no settings file before loading. The load itself does not throw: the failure
    // travels inside the returned settings until ReadPasswordSettings reports it.
    EXPECT_FALSE(ReadPasswordSettings(InstallSettings::Load(), read, error));
    EXPECT_EQ(error, "settings file " + path() + " cannot be read");
    std::vector<unsigned char> password;
    EXPECT_FALSE(LoadDatabasePassword(password, error));
    EXPECT_EQ(error, "settings file " + path() + " cannot be read");
}

TEST(ExampleSettingsTest, ShippedExampleIsValid) {
    // The example is read from the source tree, so editing its seed or enabling its URL line
    // breaks this test.
    ScopedEnv env("TALLYBOOK_CONFIG", std::string(TALLYBOOK_SOURCE_DIR) + "/examples/tallybook.conf");
    const InstallSettings settings = InstallSettings::Load();
    ASSERT_TRUE(settings.ok()) << settings.error();
    PasswordSettings read;
    std::string error;
    EXPECT_TRUE(ReadPasswordSettings(settings, read, error)) << error;
    EXPECT_EQ(read.seed, "A3E71C05-92FB-7E");
    // A commented-out setting must read as absent, which is nullopt and differs from a setting
    // present with an empty value.
    EXPECT_EQ(settings.Get("statistics_url"), std::nullopt) << "the example leaves the URL commented out";
}

}  // namespace
