// The Windows file-system backend: the restricted file and its access list, what counts as a
// folder, text-mode appends, the common data folder, the default settings file, environment.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"
#include "support/Wine.h"

namespace {

// Sets (or removes, with nullopt) one variable of the process environment for its lifetime.
class EnvironmentVariable {
public:
    // Takes effect at once and remembers the old state, so a test can change a variable without
    // affecting those that run after it.
    EnvironmentVariable(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
        // Windows limits a variable to 32767 characters, so with the terminator any value fits.
        wchar_t buffer[32768];
        const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
        // The length is zero for an empty variable as well as for an unset one, so the error code
        // helps decide whether there is an old value to put back.
        if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring(buffer, length);
        // A null value deletes the variable, while an empty string leaves it defined but empty.
        SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~EnvironmentVariable() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    // A copy would restore the old value a second time, possibly over a later change.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

std::wstring W(const std::filesystem::path& path) { return path.wstring(); }

TEST(RestrictedFileWin32, CreatedOnceEmptyAndErrorsAreWin32Codes) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "Zodirir_ivu.db";
    EXPECT_EQ(platform::CreateRestrictedFile(W(path)), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    // Content is put in first so that the second call would be caught if it truncated or recreated
    // the file.
    testsupport::WriteFileBytes(path, "keep");
    EXPECT_EQ(platform::CreateRestrictedFile(W(path)), ERROR_FILE_EXISTS);
    EXPECT_EQ(testsupport::ReadFileBytes(path), "keep");
    // The missing parent is reported, not created.
    EXPECT_EQ(platform::CreateRestrictedFile(W(dir.path() / "missing" / "f")), ERROR_PATH_NOT_FOUND);
}

// The file's own access list: guests and anonymous logons denied, authenticated users and
// administrators allowed, in that order.
TEST(RestrictedFileWin32, CarriesTheAccessList) {
    TB_SKIP_UNDER_WINE("it stores no access lists; check on Windows");
    testsupport::TempDir dir;
    const auto path = dir.path() / "Zodirir_ivu.db";
    ASSERT_EQ(platform::CreateRestrictedFile(W(path)), 0);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The returned dacl points into descriptor, so descriptor may be freed only after the last
    // entry is read.
    ASSERT_EQ(GetNamedSecurityInfoW(W(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // Order matters: Windows reads the entries from the top and an earlier denial wins over a
    // later grant, so a guest who is also an authenticated user stays out.
    const struct {
        BYTE type;
        WELL_KNOWN_SID_TYPE who;
    } expected[] = {
        {ACCESS_DENIED_ACE_TYPE, WinBuiltinGuestsSid},
        {ACCESS_DENIED_ACE_TYPE, WinAnonymousSid},
        {ACCESS_ALLOWED_ACE_TYPE, WinAuthenticatedUserSid},
        {ACCESS_ALLOWED_ACE_TYPE, WinBuiltinAdministratorsSid},
    };
    // A file with a null list grants everyone full access, so this is a different failure from a
    // wrong entry.
    ASSERT_NE(dacl, nullptr);
    // The exact count also catches entries inherited from the parent folder.
    ASSERT_EQ(dacl->AceCount, 4u);
    for (DWORD i = 0; i < 4; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        const auto* header = static_cast<ACE_HEADER*>(ace);
        EXPECT_EQ(header->AceType, expected[i].type) << i;
        // Allowed and denied entries share their layout: mask, then the SID.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        EXPECT_TRUE(IsWellKnownSid(sid, expected[i].who)) << i;
        // An entry with an empty mask would match by type and SID yet deny or grant nothing.
        EXPECT_NE(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask, 0u) << i;
    }
    LocalFree(descriptor);
}

TEST(FolderWin32, CountsOnlyAPlainFolderAsAFolder) {
    testsupport::TempDir dir;
    const auto folder = dir.path() / "plain";
    ASSERT_TRUE(platform::MakeFolder(W(folder)));
    EXPECT_FALSE(platform::MakeFolder(W(folder))) << "it was there already";
    // Attributes are reset before the check because IsFolder refuses a folder that carries extra
    // marks, as the loop below shows.
    platform::SetNormalAttributes(W(folder));
    EXPECT_TRUE(platform::IsFolder(W(folder)));
    EXPECT_TRUE(platform::EntryExists(W(folder)));

    const auto file = dir.path() / "file.txt";
    testsupport::WriteFileBytes(file, "x");
    EXPECT_FALSE(platform::IsFolder(W(file)));
    EXPECT_TRUE(platform::EntryExists(W(file)));

    // For a marked folder the two queries must disagree: the name is taken, but what stands there
    // does not count as a usable folder.
    for (const DWORD extra : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY}) {
        const auto marked = dir.path() / ("marked" + std::to_string(extra));
        ASSERT_TRUE(platform::MakeFolder(W(marked)));
        ASSERT_TRUE(SetFileAttributesW(W(marked).c_str(), FILE_ATTRIBUTE_DIRECTORY | extra));
        // Reads the attribute back, since the set call can succeed without the mark being kept;
        // the checks below would then test an ordinary folder.
        if ((GetFileAttributesW(W(marked).c_str()) & extra) == 0) {
            // Wine keeps no read-only mark on a folder that its Unix user may write.
            ASSERT_TRUE(testsupport::RunningUnderWine()) << "the system dropped attribute " << extra;
            std::cout << "[ NOTE     ] attribute " << extra << " not kept here; case checked on Windows only\n";
            continue;
        }
        EXPECT_FALSE(platform::IsFolder(W(marked))) << extra;
        EXPECT_TRUE(platform::EntryExists(W(marked))) << extra;
        // Windows can refuse to delete a read-only folder, so the mark comes off again. The call
        // leaves the directory bit as it is.
        SetFileAttributesW(W(marked).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    EXPECT_FALSE(platform::EntryExists(W(dir.path() / "absent")));
    // A lookup through FindFirstFileW would take the asterisk as a wildcard and match the entries
    // made above.
    EXPECT_FALSE(platform::EntryExists(W(dir.path() / "*"))) << "a pattern names no entry";
    // Only the last level is created, so a missing parent makes the call fail.
    EXPECT_FALSE(platform::MakeFolder(W(dir.path() / "absent" / "below")));
}

TEST(AppendWin32, TextAppendsEndLinesWithCarriageReturnAndLineFeed) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "Tallybook.txt";
    ASSERT_TRUE(platform::AppendTextToFile(W(path), "[2016-8-3 09:05:07:42]one\ntwo\n"));
    // Text mode puts a carriage return before every line feed without looking at what precedes it,
    // so "cr\r\n" ends up as "cr\r\r\n". The raw append after it writes its line feed unchanged.
    ASSERT_TRUE(platform::AppendTextToFile(W(path), "cr\r\n"));
    ASSERT_TRUE(platform::AppendToFile(W(path), "raw\n"));
    EXPECT_EQ(testsupport::ReadFileBytes(path), "[2016-8-3 09:05:07:42]one\r\ntwo\r\ncr\r\r\nraw\n");
    EXPECT_FALSE(platform::AppendTextToFile(W(dir.path() / "absent" / "log.txt"), "x\n"));
}

TEST(CommonAppDataWin32, IsTheSystemsFolderUnlessTheVariableNamesOne) {
    wchar_t system[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, system), S_OK);
    {
        // Each inner block ends before the next value is set, so the original state is restored
        // between the cases.
        EnvironmentVariable unset(L"TALLYBOOK_COMMON_APPDATA", std::nullopt);
        EXPECT_EQ(platform::CommonAppDataFolder(), system);
    }
    {
        // An empty variable counts as unset; otherwise the data folder would become an empty path.
        EnvironmentVariable empty(L"TALLYBOOK_COMMON_APPDATA", L"");
        EXPECT_EQ(platform::CommonAppDataFolder(), system);
    }
    // The trailing backslash must be dropped, so callers can add a separator without doubling it.
    // The accented letter shows that the value is not squeezed through a narrow code page.
    EnvironmentVariable set(L"TALLYBOOK_COMMON_APPDATA", L"D:\\data\\\u00e9\\");
    EXPECT_EQ(platform::CommonAppDataFolder(), L"D:\\data\\\u00e9");
    EXPECT_EQ(platform::kPathSeparator, L'\\');
}

TEST(SettingsFileWin32, DefaultsToTheMachinesSettingsFolderWhateverTheDataFolder) {
    // One file for every program of the machine, wherever it runs from; the data folder's test
    // variable does not move it.
    wchar_t system[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, system), S_OK);
    const std::wstring expected = std::wstring(system) + L"\\Tallybook\\tallybook.conf";
    // If the settings path were built on CommonAppDataFolder, it would move to D:\elsewhere and
    // both checks would fail.
    EnvironmentVariable set(L"TALLYBOOK_COMMON_APPDATA", L"D:\\elsewhere");
    EXPECT_EQ(platform::MachineSettingsFolder(), std::wstring(system) + L"\\Tallybook");
    // This path comes back as UTF-8, so the wide expectation is converted before comparing.
    EXPECT_EQ(platform::DefaultSettingsPath(), platform::WideToUtf8Text(expected));
}

TEST(EnvironmentWin32, TellsUnsetFromEmptyAndReadsAnyLength) {
    {
        EnvironmentVariable unset(L"TB_TEST_VALUE", std::nullopt);
        EXPECT_FALSE(platform::GetEnvironmentVariable("TB_TEST_VALUE").has_value());
    }
    {
        EnvironmentVariable empty(L"TB_TEST_VALUE", L"");
        EXPECT_EQ(platform::GetEnvironmentVariable("TB_TEST_VALUE"), std::string());
    }
    // The value has 5001 wide characters but 5002 UTF-8 bytes, because the last letter takes two.
    // A fixed buffer, or a size taken from the wrong one of the two, would show at its end.
    const std::wstring longValue = std::wstring(5000, L'v') + L"\u00e9";
    EnvironmentVariable set(L"TB_TEST_VALUE", longValue);
    EXPECT_EQ(platform::GetEnvironmentVariable("TB_TEST_VALUE"), std::string(5000, 'v') + "\xC3\xA9");
}

}  // namespace
