// Installation settings: where the file is looked for, its format, and the password settings.
#include <gtest/gtest.h>

#include <string>

#include "StoreTestSupport.h"
#include "store/InstallSettings.h"
#include "store/PasswordSettings.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Gives each test its own directory and points TALLYBOOK_CONFIG at a file in it. The file does not
// exist until LoadText writes it, which the missing-file test relies on.
class InstallSettingsTest : public ::testing::Test {
protected:
    // Writes `text` as the settings file named by TALLYBOOK_CONFIG and loads it.
    InstallSettings LoadText(const std::string& text) {
        // The write must come first: Load takes no path and finds the file through the variable
        // that env has set.
        testsupport::WriteFileBytes(path(), text);
        return InstallSettings::Load();
    }
    std::string path() const { return (dir.path() / "tallybook.conf").string(); }

    // Must stay declared before env, whose initializer calls dir.path(); members are initialized
    // in declaration order.
    TempDir dir;
    // The same expression as path(), so that the path quoted in an error equals the one the tests
    // build.
    ScopedEnv env{"TALLYBOOK_CONFIG", (dir.path() / "tallybook.conf").string()};
};

// Without TALLYBOOK_CONFIG: the compiled-in path, or on Windows tallybook.conf beside the program.
std::string DefaultSettingsPath() {
#ifdef _WIN32
    // Derived from the running test program, because here that is the program the file has to lie
    // beside.
    return (std::filesystem::path(testsupport::CurrentProgramPath()).parent_path() / "tallybook.conf").string();
#else
    return TALLYBOOK_CONFIG_PATH;
#endif
}

// Covers the three states of the variable: unset, empty and set. The inner blocks end each
// ScopedEnv before the next one is made.
TEST(InstallSettingsPathTest, EnvironmentOrCompiledDefault) {
    {
        ScopedEnv unset("TALLYBOOK_CONFIG", std::nullopt);
        EXPECT_EQ(InstallSettings::FilePath(), DefaultSettingsPath());
    }
    {
        // An empty value counts as unset; it must not become an empty path.
        ScopedEnv empty("TALLYBOOK_CONFIG", "");
        EXPECT_EQ(InstallSettings::FilePath(), DefaultSettingsPath());
    }
    ScopedEnv set("TALLYBOOK_CONFIG", "/somewhere/else.conf");
    EXPECT_EQ(InstallSettings::FilePath(), "/somewhere/else.conf");
    // Load reports a file it cannot read through ok() and error() instead of throwing, and still
    // gives the path it tried.
    const InstallSettings missing = InstallSettings::Load();
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.path(), "/somewhere/else.conf");
    EXPECT_EQ(missing.error(), "settings file /somewhere/else.conf cannot be read");
}

// One text holds the tolerated variations together: a byte order mark, blank and indented comment
// lines, a CRLF ending, blanks or a tab around names and values, and a last line without a line
// feed.
TEST_F(InstallSettingsTest, ReadsNameValueLines) {
    const InstallSettings settings = LoadText(
        "\xEF\xBB\xBF# comment line\n"
        "\n"
        "   # indented comment\n"
        "password_seed = A3E71C05-92FB-7E\r\n"
        "\tstatistics_url=http://127.0.0.1:8080/docshift/actionid?a=b#frag  \n"
        "empty =\n"
        "spaced   =   two words  ");
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_EQ(settings.path(), path());
    EXPECT_EQ(settings.Get("password_seed"), "A3E71C05-92FB-7E");
    // Only the first equals sign separates name from value, and a # inside a value starts no
    // comment, so "?a=b#frag" survives whole. The tab before the name and the two blanks at the
    // end are dropped.
    EXPECT_EQ(settings.Get("statistics_url"), "http://127.0.0.1:8080/docshift/actionid?a=b#frag");
    // A name with nothing after the equals sign is present with an empty value, unlike the absent
    // password_key below, which gives nullopt.
    EXPECT_EQ(settings.Get("empty"), "");
    EXPECT_EQ(settings.Get("spaced"), "two words");
    EXPECT_EQ(settings.Get("password_key"), std::nullopt);
    EXPECT_EQ(settings.Get("comment line"), std::nullopt);
}

// The whole error text is compared, with the line number counted from 1. A repeated name is
// refused by its name and the path, without a line number.
TEST_F(InstallSettingsTest, MalformedFilesAreRefusedWithTheirLine) {
    const struct {
        const char* text;
        std::string error;
    } cases[] = {
        {"a = 1\njust words\n", "line 2 of " + path() + " is not a \"name = value\" line"},
        {"= value\n", "line 1 of " + path() + " is not a \"name = value\" line"},
        {"two words = x\n", "line 1 of " + path() + " is not a \"name = value\" line"},
        {"a = 1\n\n# c\na = 2\n", "setting a is given twice in " + path()},
    };
    for (const auto& c : cases) {
        const InstallSettings settings = LoadText(c.text);
        EXPECT_FALSE(settings.ok()) << c.text;
        EXPECT_EQ(settings.error(), c.error);
        // In the first and last cases "a = 1" comes before the fault, so this shows that values
        // already read are withheld too.
        EXPECT_EQ(settings.Get("a"), std::nullopt) << "a malformed file yields no values";
    }
}

// Each bad value breaks one rule. The seed ending in \xC3\xA9 is 14 + 2 = 16 bytes, so it fails
// for not being ASCII and not for its length. Likewise the key with a blank inside (16 + 1 + 15)
// and the one ending in g are both 32 characters long and fail on a character.
TEST_F(InstallSettingsTest, PasswordSettingsAreChecked) {
    const std::string seed = "password_seed = A3E71C05-92FB-7E\n";
    // Mixes upper and lower case digits on purpose: both are accepted and decode to the same
    // bytes.
    const std::string key = "password_key = 00112233445566778899AABBCCDDeeff\n";
    const std::string iv = "password_iv = Tallybook-IV-000\n";
    const struct {
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {seed + key + iv, ""},
        {key + iv, "setting password_seed is missing in " + path()},
        {seed + iv, "setting password_key is missing in " + path()},
        {seed + key, "setting password_iv is missing in " + path()},
        {"password_seed = A3E71C05-92FB-7\n" + key + iv,
         "setting password_seed in " + path() + " must be 16 ASCII characters"},
        {"password_seed = A3E71C05-92FB-7E0\n" + key + iv,
         "setting password_seed in " + path() + " must be 16 ASCII characters"},
        {"password_seed = A3E71C05-92FB-\xC3\xA9\n" + key + iv,
         "setting password_seed in " + path() + " must be 16 ASCII characters"},
        {seed + "password_key = 00112233445566778899aabbccddeef\n" + iv,
         "setting password_key in " + path() + " must be 32 hexadecimal digits"},
        {seed + "password_key = 00112233445566778899aabbccddeeff00\n" + iv,
         "setting password_key in " + path() + " must be 32 hexadecimal digits"},
        {seed + "password_key = 0011223344556677 8899aabbccddeef\n" + iv,
         "setting password_key in " + path() + " must be 32 hexadecimal digits"},
        {seed + "password_key = 00112233445566778899aabbccddeefg\n" + iv,
         "setting password_key in " + path() + " must be 32 hexadecimal digits"},
        {seed + key + "password_iv = Tallybook-IV-0000\n",
         "setting password_iv in " + path() + " must be 16 ASCII characters"},
        {seed + key + "password_iv =\n", "setting password_iv in " + path() + " must be 16 ASCII characters"},
        {seed + key + iv + "password_iv = Tallybook-IV-000\n", "setting password_iv is given twice in " + path()},
    };
    for (const auto& c : cases) {
        PasswordSettings read;
        std::string error;
        // A file that Load itself refuses, such as the one with password_iv twice, goes through
        // here as well; its load error must come out unchanged.
        const bool ok = ReadPasswordSettings(LoadText(c.text), read, error);
        EXPECT_EQ(ok, c.error.empty()) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        if (ok) {
            EXPECT_EQ(read.seed, "A3E71C05-92FB-7E");
            // The key is decoded from hexadecimal, two digits to a byte, so 32 digits fill the 16
            // bytes. The iv below is taken as its 16 characters, undecoded.
            const AesBlock expectedKey{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
            EXPECT_EQ(read.key, expectedKey);
            EXPECT_EQ(std::string(read.iv.begin(), read.iv.end()), "Tallybook-IV-000");
        }
    }
}

// Nothing is written to the directory first. The error must name the unreadable file, not a
// missing setting, both when the settings are passed in and when LoadDatabasePassword is called
// without them.
TEST_F(InstallSettingsTest, MissingFileIsNamedInTheError) {
    PasswordSettings read;
    std::string error;
    EXPECT_FALSE(ReadPasswordSettings(InstallSettings::Load(), read, error));
    EXPECT_EQ(error, "settings file " + path() + " cannot be read");
    std::vector<unsigned char> password;
    EXPECT_FALSE(LoadDatabasePassword(password, error));
    EXPECT_EQ(error, "settings file " + path() + " cannot be read");
}

TEST(ExampleSettingsTest, ShippedExampleIsValid) {
    // Must outlive the Load call below, which reads the variable. The source directory comes from
    // the build, so the test does not depend on the working directory.
    ScopedEnv env("TALLYBOOK_CONFIG", std::string(TALLYBOOK_SOURCE_DIR) + "/examples/tallybook.conf");
    const InstallSettings settings = InstallSettings::Load();
    ASSERT_TRUE(settings.ok()) << settings.error();
    PasswordSettings read;
    std::string error;
    EXPECT_TRUE(ReadPasswordSettings(settings, read, error)) << error;
    // Pins the example's seed to the value used by the cases above; changing the example means
    // changing this line.
    EXPECT_EQ(read.seed, "A3E71C05-92FB-7E");
    EXPECT_EQ(settings.Get("statistics_url"), std::nullopt) << "the example leaves the URL commented out";
}

}  // namespace
