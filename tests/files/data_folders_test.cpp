/*
 * Checks the helpers that find and create the program's data and log folders, test for files and
 * folders, read the debug marker and create the protected database file. The fixture points the
 * data root into a temporary folder, so real program data is not touched. Results are checked both
 * by the returned path or code and by what is on disk afterwards. The last test sets up its own
 * root, whose name is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "files/DataFolders.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Folder paths end in the system's own separator.
const std::wstring kSeparator(1, fs::path::preferred_separator);

// The root is a folder that does not exist yet, so the helpers must create it too. dir has to stay
// declared before root, which is built from its path.
class DataFolders : public testing::Test {
protected:
    testsupport::TempDir dir;
    testsupport::ScopedDataRoot root{dir.path() / "common"};
};

TEST_F(DataFolders, CreatedLevelByLevelOnFirstUseWithTrailingSeparator) {
    ASSERT_FALSE(fs::exists(dir.path() / "common"));
    const std::wstring data = GetDataFolder();
    EXPECT_EQ(data, (dir.path() / "common" / "Mervo Sheafworks").wstring() + kSeparator);
    EXPECT_TRUE(fs::is_directory(root.dataFolder()));
    // Asking for the data folder does not create the log folder; that waits for GetLogFolder.
    EXPECT_FALSE(fs::exists(root.logFolder()));

    EXPECT_EQ(GetLogFolder(), data + L"Log" + kSeparator);
    EXPECT_TRUE(fs::is_directory(root.logFolder()));
    EXPECT_EQ(GetDataFolder(), data);  // a second call finds it
}

TEST_F(DataFolders, ExistenceTestsIgnoreOneTrailingSeparator) {
    const fs::path folder = dir.path() / "folder";
    const fs::path file = dir.path() / "file";
    fs::create_directory(folder);
    testsupport::WriteFileBytes(file, "x");
    struct Case {
        fs::path path;
        const wchar_t* suffix;
        bool folderExists;
        // True for a folder as well: FileExists tells whether anything has that name, while
        // FolderExists also looks at its kind.
        bool fileExists;
    } cases[] = {
        {folder, L"", true, true},
        {folder, L"/", true, true},
        {folder, L"\\", true, true},
        {file, L"", false, true},
        {file, L"/", false, true},
        {dir.path() / "none", L"", false, false},
        {dir.path() / "none", L"/", false, false},
    };
    for (const Case& c : cases) {
        // Both kinds of slash are tried on each system. Even "file/" must count as existing,
        // although POSIX itself refuses such a path for a plain file.
        const std::wstring path = c.path.wstring() + c.suffix;
        EXPECT_EQ(FolderExists(path), c.folderExists) << c.path << " " << c.suffix;
        EXPECT_EQ(FileExists(path), c.fileExists) << c.path << " " << c.suffix;
    }
}

TEST_F(DataFolders, CreateFolderTreeMakesEveryLevelAndFailsOverAFile) {
    const fs::path deep = dir.path() / "a" / "b" / "c";
    EXPECT_TRUE(CreateFolderTree(deep.wstring() + L"/"));
    EXPECT_TRUE(fs::is_directory(deep));
    // A tree that is already there counts as success, so callers need not test first.
    EXPECT_TRUE(CreateFolderTree(deep.wstring()));

    testsupport::WriteFileBytes(dir.path() / "plain", "x");
    // "plain" is a file, so no folder can be made below it and the call must report failure.
    EXPECT_FALSE(CreateFolderTree((dir.path() / "plain" / "sub").wstring()));
}

TEST_F(DataFolders, DebugModeFollowsTheMarkerOfAnyKind) {
    EXPECT_FALSE(IsDebugMode());
    EXPECT_TRUE(fs::is_directory(root.logFolder()));  // both folders made on the way
    testsupport::WriteFileBytes(root.logFolder() / "log.lib", "");
    EXPECT_TRUE(IsDebugMode());
    // The marker is swapped for a folder of the same name, as only its existence counts, not its
    // kind or content.
    fs::remove(root.logFolder() / "log.lib");
    fs::create_directory(root.logFolder() / "log.lib");
    EXPECT_TRUE(IsDebugMode());
}

TEST_F(DataFolders, ProtectedFileCreatedOnceAndLeftAlone) {
    const std::wstring path = GetDataFolder() + L"Zodirir_ivu.db";
    // The first call creates an empty file and answers 0. The second, below, finds it there and
    // answers 80.
    EXPECT_EQ(CreateLimitedAccessFileByAdmin(path), 0);
    EXPECT_EQ(fs::file_size(root.dataFolder() / "Zodirir_ivu.db"), 0u);
#ifndef _WIN32  // on Windows an access list restricts the file (see the platform tests)
    // The comparison is exact, so rights for other users would fail it as much as missing ones for
    // owner or group.
    EXPECT_EQ(fs::status(root.dataFolder() / "Zodirir_ivu.db").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
#endif
    EXPECT_EQ(CreateLimitedAccessFileByAdmin(path), 80);
}

// A data root whose name is not UTF-8 is used as it is, not as a look-alike folder.
TEST(DataFoldersRoot, NonUtf8RootKeptAsItsBytes) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names files in UTF-16; a path is no string of bytes there";
#endif
    testsupport::TempDir dir;
    // A lone E9 byte is é in Latin-1 but not valid UTF-8, so a strict conversion cannot represent
    // it.
    const std::string root = dir.str() + "/caf\xE9";
    testsupport::ScopedEnv env("TALLYBOOK_COMMON_APPDATA", root);
    const std::wstring data = GetDataFolder();
    // The wide path must turn back into the very bytes it came from, or later file calls would
    // miss the folder.
    EXPECT_EQ(platform::WideToNarrowPath(data), root + "/Mervo Sheafworks/");
    struct stat st {};
    EXPECT_EQ(stat((root + "/Mervo Sheafworks").c_str(), &st), 0);
    EXPECT_EQ(CreateLimitedAccessFileByAdmin(data + L"Zodirir_ivu.db"), 0);
    EXPECT_EQ(stat((root + "/Mervo Sheafworks/Zodirir_ivu.db").c_str(), &st), 0);
    // EF BF BD is U+FFFD, the replacement character. A lossy conversion would have created the
    // folder under that name.
    EXPECT_NE(stat((dir.str() + "/caf\xEF\xBF\xBD").c_str(), &st), 0) << "no look-alike folder";
}

}  // namespace
