// Installation settings: where the file is looked for, its format, and one read per run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "files/InstallSettings.h"
#include "platform/Environment.h"
#include "support/Process.h"
#include "support/SettingsFileTest.h"
#include "support/TempDir.h"
#include "support/WideText.h"

namespace {

using testsupport::ScopedEnv;

using InstallSettingsTest = testsupport::SettingsFileTest;

// Without TALLYBOOK_CONFIG: the compiled-in path, or on Windows the machine's settings file (its
// place is checked by the Windows platform tests).
std::string DefaultSettingsPath() {
#ifdef _WIN32
    return platform::DefaultSettingsPath();
#else
    return TALLYBOOK_CONFIG_PATH;
#endif
}

TEST(InstallSettingsPathTest, EnvironmentOrCompiledDefault) {
    {
        // std::nullopt takes the variable away for this block. The next block sets it to an empty
        // text, which must count as not set and not as an empty path.
        ScopedEnv unset("TALLYBOOK_CONFIG", std::nullopt);
        EXPECT_EQ(InstallSettings::FilePath(), DefaultSettingsPath());
    }
    {
        ScopedEnv empty("TALLYBOOK_CONFIG", "");
        EXPECT_EQ(InstallSettings::FilePath(), DefaultSettingsPath());
    }
    ScopedEnv set("TALLYBOOK_CONFIG", "/somewhere/else.conf");
    EXPECT_EQ(InstallSettings::FilePath(), "/somewhere/else.conf");
    // Load without a path uses FilePath, so it goes for the file named in the environment. A
    // missing file gives an object with ok() false that still knows its path and says why; it does
    // not fall back to the default file.
    const InstallSettings missing = InstallSettings::Load();
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.path(), "/somewhere/else.conf");
    EXPECT_EQ(missing.error(), "settings file /somewhere/else.conf cannot be read: no such file");
}

TEST_F(InstallSettingsTest, ReadsNameValueLines) {
    // One text covers the lenient parts of the format: a byte order mark before the first line,
    // indented comments, a CR before the line feed, blanks around name and value, and a last line
    // without line end.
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
    // Only the first equals sign separates name from value, and a # starts a comment only at the
    // beginning of a line, so "?a=b#frag" stays in the address.
    EXPECT_EQ(settings.Get("statistics_url"), "http://127.0.0.1:8080/docshift/actionid?a=b#frag");
    // A name with nothing behind the equals sign is present with an empty value, unlike a name
    // that does not occur, which gives std::nullopt.
    EXPECT_EQ(settings.Get("empty"), "");
    EXPECT_EQ(settings.Get("spaced"), "two words");
    EXPECT_EQ(settings.Get("password_key"), std::nullopt);
    EXPECT_EQ(settings.Get("comment line"), std::nullopt);
}

TEST_F(InstallSettingsTest, MalformedFilesAreRefusedWithTheirLine) {
    const struct {
        const char* text;
        std::string error;
    } cases[] = {
        {"a = 1\njust words\n", "line 2 of " + path() + " is not a \"name = value\" line"},
        {"= value\n", "line 1 of " + path() + " is not a \"name = value\" line"},
        {"two words = x\n", "line 1 of " + path() + " is not a \"name = value\" line"},
        {"a = 1\n\n# c\na = 2\n", "setting a is given twice in " + path()},
        {"just words\na = 1\na = 2\n", "line 1 of " + path() + " is not a \"name = value\" line"},
        {"collection = on\na = 1\ncollection = off\n", "setting collection is given twice in " + path()},
    };
    for (const auto& c : cases) {
        const InstallSettings settings = LoadText(c.text);
        EXPECT_FALSE(settings.ok()) << c.text;
        EXPECT_EQ(settings.error(), c.error);
        // The file counts as a whole: in the first case "a = 1" stands before the faulty line and
        // is still not handed out.
        EXPECT_EQ(settings.Get("a"), std::nullopt) << "a malformed file yields no values";
    }
}

// The collection setting of a sound file, and of a file that cannot be read as a whole: any
// line of that which turns collection off keeps it off.
TEST_F(InstallSettingsTest, CollectionSettingNeverReadsOnWhenALineSaysOff) {
    using Collection = InstallSettings::Collection;
    // Added to the message when a file is malformed for another reason and also has a line turning
    // collection off, so the reader learns both.
    const std::string turnsOff = ", and a line of it turns collection off";
    // A missing setting means on. In a malformed file any value but "on" counts as turning it off:
    // "collection = maybe" followed by a repeated a reports the repeat with the suffix. If no line
    // says off, as in two lines "collection = on", the answer is On without an error, although the
    // file itself is refused. Misspelt names such as colection have no effect; only a difference
    // in case does.
    const struct {
        const char* text;
        Collection expected;
        std::string error;  // for Malformed
    } cases[] = {
        {"", Collection::On, ""},
        {"collection = on\n", Collection::On, ""},
        {"collection = off\n", Collection::Off, ""},
        {"collection = maybe\n", Collection::Malformed, "setting collection in " + path() + " must be on or off"},
        {"collection = off\ncollection = off\n", Collection::Malformed,
         "setting collection is given twice in " + path() + turnsOff},
        {"collection = on\ncollection = off\n", Collection::Malformed,
         "setting collection is given twice in " + path() + turnsOff},
        {"just words\ncollection = off\n", Collection::Malformed,
         "line 1 of " + path() + " is not a \"name = value\" line" + turnsOff},
        {"collection = maybe\na = 1\na = 2\n", Collection::Malformed,
         "setting a is given twice in " + path() + turnsOff},
        // Names are case-sensitive: another case is not understood, and counts as off unless "on".
        {"Collection = off\n", Collection::Malformed,
         "line 1 of " + path() + ": \"Collection\" is not a setting (names are case-sensitive: collection)" +
             ", and its value is not on"},
        {"collection = on\n# c\nCOLLECTION = 0\n", Collection::Malformed,
         "line 3 of " + path() + ": \"COLLECTION\" is not a setting (names are case-sensitive: collection)" +
             ", and its value is not on"},
        {"Collection = on\n", Collection::On, ""},
        {"colection = off\n", Collection::On, ""},
        {"Collection = off\ncollection = on\ncollection = on\n", Collection::Malformed,
         "setting collection is given twice in " + path() + turnsOff},
        // A malformed file none of whose lines turns collection off leaves it on.
        {"collection = on\ncollection = on\n", Collection::On, ""},
        {"a = 1\na = 2\n", Collection::On, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Declared anew for each case, so a message from the case before cannot show up where none
        // is expected.
        std::string error;
        EXPECT_EQ(LoadText(c.text).CollectionSetting(error), c.expected);
        EXPECT_EQ(error, c.error);
    }
}

// Every line that is not "name = value" or names no setting of the program is listed, in file
// order, in a sound file as in a malformed one; the values of a sound file are still read.
TEST_F(InstallSettingsTest, NamesEveryLineItDoesNotUnderstand) {
    // Builds the expected message for one line of the fixture's file. Numbers start at 1 and count
    // each line, including comments and blank ones.
    const auto line = [&](int number, const std::string& rest) {
        return "line " + std::to_string(number) + " of " + path() + rest;
    };
    // The first case holds the known names and must list nothing, not even its comment. In the
    // last one the repeated collection lines are missing from the list, because each can be
    // understood by itself; it is their repetition that makes the file malformed.
    const struct {
        const char* text;
        std::vector<std::string> notUnderstood;
    } cases[] = {
        {"password_seed = A3E71C05-92FB-7E\npassword_key = 00\npassword_iv = 0123456789ABCDEF\n"
         "statistics_url = http://127.0.0.1/\ncollection = on\nqueue_limit = 5\nupload_interval = 5\n# Collection\n",
         {}},
        {"statistics_url = http://127.0.0.1/\nStatistics_URL = http://127.0.0.2/\ncolection = off\n",
         {line(2, ": \"Statistics_URL\" is not a setting (names are case-sensitive: statistics_url)"),
          line(3, ": \"colection\" is not a setting")}},
        {"just words\nPassword_Seed = x\ncollection = off\ncollection = off\n",
         {line(1, " is not a \"name = value\" line"),
          line(2, ": \"Password_Seed\" is not a setting (names are case-sensitive: password_seed)")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const InstallSettings settings = LoadText(c.text);
        EXPECT_EQ(settings.notUnderstood(), c.notUnderstood);
    }
    // An unknown name alone does not make a file malformed, so this one loads although two of its
    // lines are listed.
    const InstallSettings sound = LoadText(cases[1].text);
    ASSERT_TRUE(sound.ok()) << sound.error();
    EXPECT_EQ(sound.Get("statistics_url"), "http://127.0.0.1/") << "the line in another case sets nothing";
}

// Only a regular file of at most 64 KiB is read; anything else is refused at once, saying why.
TEST_F(InstallSettingsTest, ReadsOnlyASmallRegularFile) {
    const std::string limitText = "larger than " + std::to_string(InstallSettings::kMaxFileBytes) + " bytes";
    // One single comment line, 3 bytes longer than the limit. Its content is valid at any length,
    // so only the size can be the reason for a refusal.
    const std::string comment = "# " + std::string(InstallSettings::kMaxFileBytes, 'c') + "\n";
    const struct {
        const char* name;
        // It answers the path because the device cases ignore the one offered and name something
        // the system already has.
        std::function<std::string(const std::string& at)> plant;  // makes it; answers the path to load
        std::string why;                                          // empty: read
    } cases[] = {
        {"a folder",
         [](const std::string& at) {
             std::filesystem::create_directory(at);
             return at;
         },
         "not a regular file"},
#ifdef _WIN32
        {"the device NUL", [](const std::string&) { return std::string("NUL"); }, "not a regular file"},
#else
        {"a fifo nobody writes",
         [](const std::string& at) {
             // Opening a fifo for reading normally blocks until someone writes, so a loader that
             // did not look at the kind of file first would hang here.
             mkfifo(at.c_str(), 0600);
             return at;
         },
         "not a regular file"},
        {"the endless device /dev/zero", [](const std::string&) { return std::string("/dev/zero"); },
         "not a regular file"},
        {"a link to /dev/urandom",
         [](const std::string& at) {
             // The link is followed and its target judged. Reading the endless device would never
             // reach an end of file.
             std::filesystem::create_symlink("/dev/urandom", at);
             return at;
         },
         "not a regular file"},
#endif
        {"one byte over the limit",
         [&](const std::string& at) {
             // The cut takes the first kMaxFileBytes + 1 bytes of the comment, so this file is
             // refused for a single byte.
             testsupport::WriteFileBytes(at, comment.substr(0, InstallSettings::kMaxFileBytes + 1));
             return at;
         },
         limitText},
        {"far over the limit",
         [&](const std::string& at) {
             testsupport::WriteFileBytes(at, comment + comment + comment);
             return at;
         },
         limitText},
        {"exactly the limit",
         [&](const std::string& at) {
             // The text "\na = one\n" has 9 bytes, so 65527 bytes of comment and these make
             // exactly 65536. The setting stands at the very end, and finding it shows that the
             // file was read to its last byte.
             testsupport::WriteFileBytes(at, comment.substr(0, InstallSettings::kMaxFileBytes - 9) + "\na = one\n");
             return at;
         },
         ""},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a name of its own, planted1, planted2 and so on, because what earlier
        // cases made stays in place until the test ends.
        const std::string path = c.plant((dir.path() / ("planted" + std::to_string(++number))).string());
        const InstallSettings settings = InstallSettings::Load(path);
        if (c.why.empty()) {
            ASSERT_TRUE(settings.ok()) << settings.error();
            EXPECT_EQ(settings.Get("a"), "one");
            continue;
        }
        EXPECT_FALSE(settings.ok());
        // The message names the path that plant answered, which for a device is not the planted
        // one.
        EXPECT_EQ(settings.error(), "settings file " + path + " cannot be read: " + c.why);
        EXPECT_EQ(settings.Get("a"), std::nullopt);
    }
}

// A path handed to Load is the one read and reported by path(), whatever file the environment
// names.
TEST_F(InstallSettingsTest, LoadsFromAGivenPath) {
    const std::string other = (dir.path() / "other.conf").string();
    testsupport::WriteFileBytes(other, "statistics_url = http://other\n");
    const InstallSettings settings = InstallSettings::Load(other);
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_EQ(settings.path(), other);
    EXPECT_EQ(settings.Get("statistics_url"), "http://other");
}

// The path is taken as the environment gives it: UTF-8 on Windows, and on POSIX the file
// system's bytes, also those that are no UTF-8.
TEST_F(InstallSettingsTest, LoadsAFileWhoseNameIsNotAscii) {
    // The names are written as bytes, so the result does not depend on how the compiler reads the
    // source text.
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"UTF-8", "caf\xC3\xA9.conf"},
#ifdef _WIN32
        {"a character of no ANSI code page", "\xE2\x98\x83.conf"},
#else
        {"a byte that is no UTF-8", "caf\xE9.conf"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        // The file is created under its UTF-16 name, while Load gets the same path as UTF-8, the
        // form the environment has on Windows.
        const std::filesystem::path file = dir.path() / testsupport::Widen(c.name);
        const std::string path = testsupport::Narrow(file.wstring());
#else
        // On POSIX the path keeps the bytes as they are, so a lone E9 reaches the file system
        // unchanged.
        const std::filesystem::path file = dir.path() / c.name;
        const std::string path = file.string();
#endif
        testsupport::WriteFileBytes(file, "a = one\n");
        const InstallSettings settings = InstallSettings::Load(path);
        ASSERT_TRUE(settings.ok()) << settings.error();
        // The path must come back byte for byte, without replacement characters, since error
        // messages and callers use it.
        EXPECT_EQ(settings.path(), path);
        EXPECT_EQ(settings.Get("a"), "one");
    }
}

TEST_F(InstallSettingsTest, RunScopeHoldsTheSettingsReadOnce) {
    testsupport::WriteFileBytes(path(), "statistics_url = http://first\n");
    // Outside a run scope Current reads the file itself.
    EXPECT_EQ(InstallSettings::Current().Get("statistics_url"), "http://first");
    {
        // While this object lives, Current answers from the settings handed to it. The closing
        // brace of the block ends the scope, and the checks after it depend on that.
        const InstallSettings::RunScope run(InstallSettings::Load());
        // The file changes or goes away during the run: the run keeps what it read.
        testsupport::WriteFileBytes(path(), "statistics_url = http://second\n");
        EXPECT_EQ(InstallSettings::Current().Get("statistics_url"), "http://first");
        // The file stays away after the block, so the first check behind it must fail to read,
        // which proves that nothing is kept from the scope.
        std::filesystem::remove(path());
        EXPECT_EQ(InstallSettings::Current().Get("statistics_url"), "http://first");
        EXPECT_TRUE(InstallSettings::Current().ok());
    }
    // Without a scope every call reads the file afresh.
    EXPECT_FALSE(InstallSettings::Current().ok());
    // The file is back with a new value, and the next call must see it: neither the earlier
    // failure nor the value "first" may be remembered.
    testsupport::WriteFileBytes(path(), "statistics_url = http://third\n");
    EXPECT_EQ(InstallSettings::Current().Get("statistics_url"), "http://third");
}

}  // namespace
