#include "setup/SetupCommands.h"

#include <cstdio>
#include <utility>

#include "files/DataFolders.h"
#include "files/DiagnosticLog.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/InstallFolders.h"
#include "platform/TextCodec.h"
#include "setup/GeneratedSettings.h"
#include "setup/SettingsFileCheck.h"
#include "store/StoreFiles.h"

namespace setup {
namespace {

// The settings folder: administrators and the system change it; authenticated users (every
// account that may run Tallybook) read it; guests and anonymous logons get nothing. Protected:
// nothing the common application data folder grants its users reaches it.
constexpr const wchar_t* kSettingsFolderAccess =
    L"D:P(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GRGX;;;AU)";
// The Log folder takes what the data folder hands down and nothing of its own.
constexpr const wchar_t* kInheritedOnly = L"D:";
// The settings folder's files: the installation settings and this helper's record.
constexpr const wchar_t* kSettingsFileName = L"tallybook.conf";
constexpr const wchar_t* kSetupLogName = L"setup.log";

// Every line said in this run, for the record in the settings folder.
std::vector<std::string>& Said() {
    static std::vector<std::string> lines;
    return lines;
}

void Say(const std::string& line) {
    std::fprintf(stderr, "tallybook-setup: %s\n", line.c_str());
    Said().push_back(line);
}

// Appends what this run said to "setup.log" in the settings folder (which only administrators
// may change), so that what an installation found and moved aside can be read afterwards; the
// Windows Installer keeps no output of its actions.
void Record(const std::wstring& settingsFolder, const std::string& command) {
    if (Said().empty()) return;
    const platform::LocalTime now = platform::CurrentLocalTime();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02u:%02u:%02u", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    std::string text;
    for (const std::string& line : Said()) text += std::string(stamp) + " " + command + ": " + line + "\n";
    platform::AppendTextToFile(settingsFolder + L"\\" + kSetupLogName, text);
}

bool Report(const platform::InstallStep& step) {
    for (const std::string& note : step.notes) Say(note);
    if (!step.ok) Say(step.error);
    return step.ok;
}

// The system's common application data folder: the parent of the settings folder.
std::wstring SystemCommonAppData(const std::wstring& settingsFolder) {
    const auto separator = settingsFolder.find_last_of(L'\\');
    return separator == std::wstring::npos ? std::wstring() : settingsFolder.substr(0, separator);
}

// The settings text to write: the named file's bytes once its password values are sound (each
// line of it not understood is named), or values generated on this machine. Empty with `error`
// set when neither can be had.
std::string SettingsText(const std::string& source, std::string& error) {
    if (!source.empty()) {
        CheckedSettingsFile checked = CheckSettingsFile(source);
        for (const std::string& note : checked.notes) Say("not understood: " + note);
        error = std::move(checked.error);
        return std::move(checked.text);
    }
    const auto text = GenerateSettingsText(platform::FillRandom, platform::MachineName());
    if (!text) error = "the system's random source failed; no settings generated";
    return text.value_or(std::string());
}

// Writes `text` (or, when empty, what `haveText` makes) as the settings file unless one is there.
template <typename MakeText>
int WriteSettings(const std::wstring& settingsPath, std::string& text, MakeText haveText) {
    if (platform::PlainFileStandsAt(settingsPath)) {
        Say(platform::WideToUtf8Text(settingsPath) + " is there already and was kept unchanged");
        return 0;
    }
    // A settings folder of another account was moved aside meanwhile, and its file with it.
    if (text.empty() && !haveText()) return 1;
    if (!Report(platform::WriteFileOnce(settingsPath, text))) return 1;
    Say("settings written to " + platform::WideToUtf8Text(settingsPath));
    return 0;
}

int Install(const std::string& source) {
    const std::wstring settingsFolder = platform::MachineSettingsFolder();
    const std::wstring common = SystemCommonAppData(settingsFolder);
    if (settingsFolder.empty() || common.empty()) {
        Say("the system names no common application data folder");
        return 1;
    }
    const std::wstring dataFolder = common + L"\\Mervo Sheafworks";
    const std::wstring settingsPath = settingsFolder + L"\\" + kSettingsFileName;
    // The settings to write are had first, so that an unsound SETTINGS_FILE fails the installation
    // before anything on the machine changes. Written once: a store made under these values needs
    // them, so an upgrade or a repair keeps the file there and the source is not read.
    std::string text;
    const auto haveText = [&] {
        std::string error;
        text = SettingsText(source, error);
        if (text.empty()) Say(error.empty() ? "settings file " + source + " is empty" : error);
        return !text.empty();
    };
    if (!platform::PlainFileStandsAt(settingsPath) && !haveText()) return 1;
    // The folders this run makes, in order: a failure removes them again (each only while empty),
    // so that a failed installation leaves the machine as it found it.
    std::vector<std::wstring> made;
    const auto prepare = [&](const std::wstring& folder, const std::wstring& sddl, platform::FolderOwners owners) {
        const bool there = FolderExists(folder);
        if (!Report(platform::PrepareFolder(folder, sddl, owners))) return false;
        if (!there) made.push_back(folder);
        return true;
    };
    int result = 1;
    if (prepare(dataFolder, platform::RestrictedAccessListSddl(), platform::FolderOwners::Anybody) &&
        prepare(dataFolder + L"\\Log", kInheritedOnly, platform::FolderOwners::Anybody) &&
        prepare(settingsFolder, kSettingsFolderAccess, platform::FolderOwners::Administrators))
        result = WriteSettings(settingsPath, text, haveText);
    if (result == 0) {
        Record(settingsFolder, "install");
        return 0;
    }
    if (!made.empty()) Say("rolling back: the folders made by this run are removed");
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) Report(platform::RemoveOwnFiles(*folder, {}));
    return result;
}

int Purge() {
    const std::wstring settingsFolder = platform::MachineSettingsFolder();
    const std::wstring common = SystemCommonAppData(settingsFolder);
    if (settingsFolder.empty() || common.empty()) {
        Say("the system names no common application data folder; nothing removed");
        return 0;
    }
    // Only what Tallybook makes, and each folder only when nothing else is left in it.
    const std::wstring dataFolder = common + L"\\Mervo Sheafworks";
    const std::wstring store = kStoreFileName;
    Report(platform::RemoveOwnFiles(dataFolder + L"\\Log", {kLogFileName, kDebugMarkerName}));
    Report(platform::RemoveOwnFiles(dataFolder, {store, store + kJournalSuffix, store + kStoreLockSuffix, L"Log"}));
    Report(platform::RemoveOwnFiles(settingsFolder, {kSettingsFileName, kSetupLogName}));
    return 0;
}

}  // namespace

int RunSetup(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments[0] == "install" && arguments.size() <= 2)
        return Install(arguments.size() == 2 ? arguments[1] : std::string());
    if (arguments.size() == 1 && arguments[0] == "purge") return Purge();
    Say("usage: tallybook-setup install [SETTINGS_FILE] | tallybook-setup purge");
    return 2;
}

}  // namespace setup
