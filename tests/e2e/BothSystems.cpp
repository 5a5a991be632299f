/*
 * Chooses the system a test case runs on and starts the program there, natively or through Wine.
 * SetUp reads the choice from the environment, RequireSystem finds the Windows program and Wine or
 * skips, and RunOn builds the command line and environment. RequireSystem must have accepted
 * Windows before RunOn is used for it, since it fills in both paths.
 */
#include "e2e/BothSystems.h"

#include <cstdlib>
#include <map>

namespace e2e {

std::string SystemName(System system) { return system == System::Linux ? "Linux" : "Windows"; }

std::string WinePath(const std::filesystem::path& path) {
    // Made absolute first, since Z: stands for the root: /tmp/a becomes Z:\tmp\a.
    std::string text = "Z:" + std::filesystem::absolute(path).string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

void BothSystemsFixture::SetUp() {
    const char* table = std::getenv("TALLYBOOK_TABLE_SYSTEM");
    // Any value other than exactly "Windows" selects Linux.
    system_ = table != nullptr && std::string(table) == SystemName(System::Windows) ? System::Windows : System::Linux;
    RequireSystem(system_);
}

void BothSystemsFixture::RequireSystem(System system) {
    if (system == System::Linux) return;
    const char* program = std::getenv("TALLYBOOK_WINDOWS_PROGRAM");
    if (program == nullptr || *program == '\0')
        GTEST_SKIP() << "TALLYBOOK_WINDOWS_PROGRAM names no Windows build (scripts/test.sh sets it)";
    windowsProgram_ = program;
    const char* wine = std::getenv("TALLYBOOK_WINE");
    wine_ = wine != nullptr && *wine != '\0' ? wine : "/usr/lib/wine/wine64";
}

int BothSystemsFixture::RunOn(System system, const std::string& argument,
                              const std::vector<std::string>& launcher) const {
    std::vector<std::string> command = launcher;
    std::map<std::string, std::string> env;
    if (system == System::Linux) {
        command.insert(command.end(), {TALLYBOOK_BINARY, argument});
        env = Environment();
    } else {
        command.insert(command.end(), {wine_, windowsProgram_, argument});
        env = {{"TALLYBOOK_COMMON_APPDATA", WinePath(dir.path() / "common")},
               {"TALLYBOOK_CONFIG", WinePath(settingsPath)}};
    }
    // The command is never empty: without a launcher its front is the program itself or Wine.
    return testsupport::RunProgram(command.front(), {command.begin() + 1, command.end()}, env);
}

}  // namespace e2e
