// A fixture for tests of the installation settings: a settings file in a temporary folder,
// named by TALLYBOOK_CONFIG for as long as the test runs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "files/InstallSettings.h"
#include "support/TempDir.h"

namespace testsupport {

class SettingsFileTest : public ::testing::Test {
protected:
    // Writes `text` as the settings file named by TALLYBOOK_CONFIG and loads it.
    InstallSettings LoadText(const std::string& text) {
        WriteFileBytes(path(), text);
        return InstallSettings::Load();
    }
    std::string path() const { return (dir.path() / "tallybook.conf").string(); }

    TempDir dir;
    ScopedEnv env{"TALLYBOOK_CONFIG", (dir.path() / "tallybook.conf").string()};
};

}  // namespace testsupport
