// The installer's check of a given settings file: copied whole when its password values are sound,
// refused otherwise, and every line of it not understood named either way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/SettingsFileCheck.h"
#include "support/SettingsFileTest.h"

namespace {

using SettingsFileCheckTest = testsupport::SettingsFileTest;

const std::string kPasswords =
    "password_seed = A3E71C05-92FB-7E\npassword_key = 00112233445566778899aabbccddeeff\n"
    "password_iv = 0123456789ABCDEF\n";

TEST_F(SettingsFileCheckTest, CopiesASoundFileAndNamesEveryLineNotUnderstood) {
    const auto line = [&](int number, const std::string& rest) {
        return "line " + std::to_string(number) + " of " + path() + rest;
    };
    const struct {
        const char* name;
        std::string text;
        std::string error;  // a text of the refusal; empty: copied
        std::vector<std::string> notes;
    } cases[] = {
        {"sound", kPasswords + "collection = off\n", "", {}},
        {"a misspelt name and a name in another case",
         kPasswords + "colection = off\nCollection = off\n",
         "",
         {line(4, ": \"colection\" is not a setting"),
          line(5, ": \"Collection\" is not a setting (names are case-sensitive: collection)")}},
        {"collection twice with different values",
         kPasswords + "collection = on\ncollection = off\n",
         "setting collection is given twice in ",
         {}},
        {"a password value in another case",
         "Password_Seed = A3E71C05-92FB-7E\n" + kPasswords.substr(33),
         "password_seed",
         {line(1, ": \"Password_Seed\" is not a setting (names are case-sensitive: password_seed)")}},
        {"a line that is not name = value",
         kPasswords + "collection off\n",
         line(4, " is not a \"name = value\" line"),
         {line(4, " is not a \"name = value\" line")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same file, so the path in the expected texts holds for all of
        // them.
        testsupport::WriteFileBytes(path(), c.text);
        const setup::CheckedSettingsFile checked = setup::CheckSettingsFile(path());
        // Checked before the branch because notes are due on refusal as well. The comparison
        // covers order and count, so the repeated collection, which has no notes, must yield an
        // empty list.
        EXPECT_EQ(checked.notes, c.notes);
        if (c.error.empty()) {
            EXPECT_EQ(checked.error, "");
            EXPECT_EQ(checked.text, c.text);
        } else {
            // Only a part of the refusal is looked for, so its other wording may change without
            // breaking the test.
            EXPECT_NE(checked.error.find(c.error), std::string::npos) << checked.error;
            EXPECT_EQ(checked.text, "");
        }
    }
}

}  // namespace
