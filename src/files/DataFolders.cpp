/*
 * Assembles the machine-wide folder paths and tests or creates what stands at them through the
 * platform layer. The Get functions pass their path through EnsureFolder and hand it back whether
 * or not the creation succeeded, while the Path functions only join text.
 */
#include "files/DataFolders.h"

#include "platform/FileSystem.h"

namespace {

constexpr wchar_t kSep = platform::kPathSeparator;

// The path with one trailing '/' or '\' dropped.
std::wstring WithoutTrailingSeparator(const std::wstring& path) {
    if (!path.empty() && (path.back() == L'/' || path.back() == L'\\')) return path.substr(0, path.size() - 1);
    return path;
}

std::wstring EnsureFolder(const std::wstring& path) {
    if (!FolderExists(path)) CreateFolderTree(path);
    return path;
}

}  // namespace

std::wstring DataFolderPath() { return platform::CommonAppDataFolder() + kSep + L"Mervo Sheafworks" + kSep; }

std::wstring LogFolderPath() { return DataFolderPath() + L"Log" + kSep; }

std::wstring GetDataFolder() { return EnsureFolder(DataFolderPath()); }

std::wstring GetLogFolder() { return EnsureFolder(GetDataFolder() + L"Log" + kSep); }

bool FolderExists(const std::wstring& path) { return platform::IsFolder(WithoutTrailingSeparator(path)); }

bool FileExists(const std::wstring& path) { return platform::EntryExists(WithoutTrailingSeparator(path)); }

bool IsForeignFile(const std::wstring& path) {
    return platform::InspectOwnFile(path) == platform::OwnFileState::Foreign;
}

bool CreateFolderTree(const std::wstring& path) {
    if (FolderExists(path)) return true;
    const std::wstring target = WithoutTrailingSeparator(path);
    // Create every level from the top; levels that already exist simply fail.
    std::wstring prefix;
    const auto createLevel = [](const std::wstring& level) {
        // Attributes are set only on a folder this call has just made, so levels that were there
        // before keep theirs.
        if (!level.empty() && platform::MakeFolder(level)) platform::SetNormalAttributes(level);
    };
    for (wchar_t c : target) {
        // With '/' as separator, "/a/b" calls createLevel with "", which is skipped, then "/a";
        // the call after the loop makes "/a/b".
        if (c == kSep) createLevel(prefix);
        prefix += c;
    }
    createLevel(prefix);
    return FolderExists(prefix);
}

int32_t CreateLimitedAccessFileByAdmin(const std::wstring& path) { return platform::CreateRestrictedFile(path); }

bool IsDebugMode() {
    GetLogFolder();  // the run's marker test leaves both folders in place
    return DebugMarkerPresent();
}

// Uses LogFolderPath, not GetLogFolder, so this test leaves the disk unchanged.
bool DebugMarkerPresent() { return FileExists(LogFolderPath() + kDebugMarkerName); }
