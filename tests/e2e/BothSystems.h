// Runs of the program on either system against one data folder and settings file: the Linux
// build as it is, the Windows build (named by TALLYBOOK_WINDOWS_PROGRAM) under Wine, which reaches
// the same folder through its drive Z:. A test whose Windows program is not named skips its
// Windows runs.
//
// The both-systems tables: a test program registered with tb_add_test(... BOTH_SYSTEMS) has each
// of its cases registered twice, once ending in "_Linux" and once in "_Windows" with the label
// windows-table and TALLYBOOK_TABLE_SYSTEM=Windows in its environment. A case of such a program
// runs on the system of its half (system()); every case of the program has both halves, and a
// case only one system can run says why where it skips.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/RunFixture.h"

namespace e2e {

enum class System { Linux, Windows };

std::string SystemName(System system);

// A Linux path as the Windows program names it through Wine's drive Z:, the machine's root.
std::string WinePath(const std::filesystem::path& path);

class BothSystemsFixture : public RunFixture {
protected:
    // Takes this case's system from TALLYBOOK_TABLE_SYSTEM (Linux when it is unset) and requires it.
    void SetUp() override;
    // The system this case runs on.
    System system() const { return system_; }
    // One run on this case's system; see the overload below.
    int RunOn(const std::string& argument, const std::vector<std::string>& launcher = {}) const {
        return RunOn(system_, argument, launcher);
    }

    // Skips the test when `system` is Windows and no Windows program is named.
    void RequireSystem(System system);
    // One run on `system` with `argument`; its exit code. A `launcher` (a program and its first
    // arguments) starts the run instead, with the program's command line after its own: on
    // Windows the launcher starts Wine, which starts the program.
    int RunOn(System system, const std::string& argument, const std::vector<std::string>& launcher = {}) const;

private:
    System system_ = System::Linux;
    std::string windowsProgram_;
    std::string wine_;
};

}  // namespace e2e
