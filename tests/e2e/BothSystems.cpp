#include "e2e/BothSystems.h"

#include <cstdlib>

namespace e2e {

std::string SystemName(System system) { return system == System::Linux ? "Linux" : "Windows"; }

std::string WinePath(const std::filesystem::path& path) {
    std::string text = "Z:" + std::filesystem::absolute(path).string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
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

int BothSystemsFixture::RunOn(System system, const std::string& argument) const {
    if (system == System::Linux) return Run(argument);
    return testsupport::RunProgram(wine_, {windowsProgram_, argument},
                                   {{"TALLYBOOK_COMMON_APPDATA", WinePath(dir.path() / "common")},
                                    {"TALLYBOOK_CONFIG", WinePath(settingsPath)}});
}

}  // namespace e2e
