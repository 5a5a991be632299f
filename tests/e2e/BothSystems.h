// Runs of the program on either system against one data folder and settings file: the Linux
// build as it is, the Windows build (named by TALLYBOOK_WINDOWS_PROGRAM) under Wine, which reaches
// the same folder through its drive Z:. A test whose Windows program is not named skips its
// Windows runs.
#pragma once

#include <filesystem>
#include <string>

#include "support/RunFixture.h"

namespace e2e {

enum class System { Linux, Windows };

std::string SystemName(System system);

// A Linux path as the Windows program names it through Wine's drive Z:, the machine's root.
std::string WinePath(const std::filesystem::path& path);

class BothSystemsFixture : public RunFixture {
protected:
    // Skips the test when `system` is Windows and no Windows program is named. Called from a test's
    // body, the body must then return itself: `if (IsSkipped()) return;`.
    void RequireSystem(System system);
    // One run on `system` with `argument`; its exit code.
    int RunOn(System system, const std::string& argument) const;

private:
    std::string windowsProgram_;
    std::string wine_;
};

}  // namespace e2e
