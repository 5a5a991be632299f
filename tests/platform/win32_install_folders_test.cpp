// The installer helper's steps on real folders: what stands at a folder's or the settings file's
// name before, and what is there afterwards. Links are the installer table's business
// (tests/installer), which plants them from outside Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/InstallFolders.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The names in `folder` that start with `prefix`.
std::vector<fs::path> Starting(const fs::path& folder, const std::string& prefix) {
    // Looks only at the folder's direct entries, in no fixed order, so callers check the count
    // before they use the first element. Searching backwards from position 0 matches a name only
    // at its start.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    return found;
}

// What stands at the folder's name before PrepareFolder runs.
enum class Before { Nothing, PlainFile, FolderWithContent };

struct FolderCase {
    const char* name;
    Before before;
    bool movedAside;  // something was renamed beside it (and named in the notes)
};

class PrepareFolderTable : public testing::TestWithParam<FolderCase> {};

TEST_P(PrepareFolderTable, LeavesARealFolderThere) {
    const FolderCase& c = GetParam();
    testsupport::TempDir dir;
    const fs::path at = dir.path() / "Mervo Sheafworks";
    // For Before::Nothing neither branch runs and the name stays free.
    if (c.before == Before::PlainFile) testsupport::WriteFileBytes(at, "planted");
    if (c.before == Before::FolderWithContent) {
        fs::create_directory(at);
        testsupport::WriteFileBytes(at / "Zodirir_ivu.db", "store");
    }
    // The SDDL text holds one entry, full access for the built-in administrators, inherited by
    // files and folders below. With Anybody as the accepted owner, the folder that the test itself
    // made is kept in place.
    const platform::InstallStep step =
        platform::PrepareFolder(at.wstring(), L"D:(A;OICI;GA;;;BA)", platform::FolderOwners::Anybody);
    ASSERT_TRUE(step.ok) << step.error;
    EXPECT_TRUE(fs::is_directory(at));
    // The search goes by prefix because the end of the new name is not known here.
    const auto aside = Starting(dir.path(), "Mervo Sheafworks.moved-aside.");
    // Must be an ASSERT, since aside[0] is read below. It also shows that nothing is moved when
    // the name was free or already held a folder.
    ASSERT_EQ(aside.size(), c.movedAside ? 1u : 0u);
    if (c.movedAside) {
        EXPECT_EQ(testsupport::ReadFileBytes(aside[0]), "planted") << "moved, not emptied";
        // Exactly one note, so the installer's output tells the user once where the file went.
        ASSERT_EQ(step.notes.size(), 1u);
        EXPECT_NE(step.notes[0].find("was a file; moved aside to"), std::string::npos) << step.notes[0];
    }
    if (c.before == Before::FolderWithContent) {
        EXPECT_EQ(testsupport::ReadFileBytes(at / "Zodirir_ivu.db"), "store") << "a folder of ours keeps its files";
    }
}

INSTANTIATE_TEST_SUITE_P(InstallFolders, PrepareFolderTable,
                         testing::Values(FolderCase{"Nothing", Before::Nothing, false},
                                         FolderCase{"PlainFile", Before::PlainFile, true},
                                         FolderCase{"FolderWithContent", Before::FolderWithContent, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Running the installer again must keep settings that were edited since the first run.
TEST(InstallFolders, ASettingsFileIsWrittenOnceAndNeverReplaced) {
    testsupport::TempDir dir;
    const fs::path at = dir.path() / "tallybook.conf";
    platform::InstallStep step = platform::WriteFileOnce(at.wstring(), "first\n");
    ASSERT_TRUE(step.ok) << step.error;
    EXPECT_EQ(testsupport::ReadFileBytes(at), "first\n");
    EXPECT_TRUE(platform::PlainFileStandsAt(at.wstring()));
    EXPECT_FALSE(fs::exists(dir.path() / "tallybook.conf.new")) << "no temporary file left";

    // Finding the file already there counts as success: the new content is dropped and a note says
    // so. The step is assigned afresh, so the notes counted below come from this second call
    // alone.
    step = platform::WriteFileOnce(at.wstring(), "second\n");
    ASSERT_TRUE(step.ok) << step.error;
    EXPECT_EQ(testsupport::ReadFileBytes(at), "first\n");
    ASSERT_EQ(step.notes.size(), 1u);
    EXPECT_NE(step.notes[0].find("kept unchanged"), std::string::npos);
}

TEST(InstallFolders, AFolderAtTheSettingsFilesNameIsMovedAside) {
    testsupport::TempDir dir;
    const fs::path at = dir.path() / "tallybook.conf";
    fs::create_directory(at);
    testsupport::WriteFileBytes(at / "inside", "kept");
    // The name is taken, yet only a plain file counts, which tells this case from a finished
    // settings file.
    EXPECT_FALSE(platform::PlainFileStandsAt(at.wstring()));
    const platform::InstallStep step = platform::WriteFileOnce(at.wstring(), "values\n");
    ASSERT_TRUE(step.ok) << step.error;
    EXPECT_EQ(testsupport::ReadFileBytes(at), "values\n");
    const auto aside = Starting(dir.path(), "tallybook.conf.moved-aside.");
    ASSERT_EQ(aside.size(), 1u);
    // The folder is renamed as a whole, so what it held is still below the new name.
    EXPECT_EQ(testsupport::ReadFileBytes(aside[0] / "inside"), "kept");
}

// The purge's removal of the names Tallybook made from one folder.
struct RemoveCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char* name;
    std::vector<std::string> others;  // what else is in the folder beforehand ("sub/" a folder)
    // True only when the folder held nothing but names from the removal list.
    bool folderGone;
};

class RemoveOwnFilesTable : public testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveOwnFilesTable, RemovesOurNamesAndTheFolderOnlyWhenEmpty) {
    const RemoveCase& c = GetParam();
    testsupport::TempDir dir;
    const fs::path folder = dir.path() / "Mervo Sheafworks";
    fs::create_directory(folder);
    testsupport::WriteFileBytes(folder / "Zodirir_ivu.db", "store");
    testsupport::WriteFileBytes(folder / "Zodirir_ivu.db-journal", "journal");
    // Windows refuses to delete a file with this attribute, so the removal has to clear it first.
    fs::permissions(folder / "Zodirir_ivu.db-journal", fs::perms::owner_read);  // read-only attribute
    for (const std::string& other : c.others) {
        // The trailing slash marks a folder and is cut off before creating it: "Other Program/"
        // becomes "Other Program". The names must not be empty, because back() reads the last
        // character.
        if (other.back() == '/') {
            fs::create_directory(folder / other.substr(0, other.size() - 1));
            testsupport::WriteFileBytes(folder / other / "state", "another program's");
        } else {
            testsupport::WriteFileBytes(folder / other, "another program's");
        }
    }
    // "absent.lock" was never created; a listed name that is missing must not make the step fail.
    const platform::InstallStep step =
        platform::RemoveOwnFiles(folder.wstring(), {L"Zodirir_ivu.db", L"Zodirir_ivu.db-journal", L"absent.lock"});
    ASSERT_TRUE(step.ok) << step.error;
    EXPECT_EQ(fs::exists(folder), !c.folderGone);
    // Once the folder is gone there is nothing left to look into.
    if (c.folderGone) return;
    EXPECT_FALSE(fs::exists(folder / "Zodirir_ivu.db"));
    EXPECT_FALSE(fs::exists(folder / "Zodirir_ivu.db-journal"));
    for (const std::string& other : c.others)
        EXPECT_EQ(testsupport::ReadFileBytes(other.back() == '/' ? folder / other / "state" : folder / other),
                  "another program's");
    // Guards the back() call below. The note on what was kept has to come last; earlier notes are
    // not checked.
    ASSERT_FALSE(step.notes.empty());
    EXPECT_NE(step.notes.back().find("did not make; kept"), std::string::npos) << step.notes.back();
}

INSTANTIATE_TEST_SUITE_P(InstallFolders, RemoveOwnFilesTable,
                         testing::Values(RemoveCase{"OnlyOurs", {}, true},
                                         RemoveCase{"AnotherProgramsFile", {"notes.txt"}, false},
                                         RemoveCase{"AnotherProgramsFolder", {"Other Program/"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstallFolders, RemovingFromAFolderThatIsNotThereOrNotAFolder) {
    testsupport::TempDir dir;
    const fs::path at = dir.path() / "Mervo Sheafworks";
    platform::InstallStep step = platform::RemoveOwnFiles(at.wstring(), {L"Zodirir_ivu.db"});
    // This lets a purge be repeated, or run where the program never made its folder.
    EXPECT_TRUE(step.ok) << "nothing there is nothing to do";

    // Unlike PrepareFolder, which moves a file at this name aside, the removal reports an error
    // and leaves it untouched, since a file here is not something it may delete.
    testsupport::WriteFileBytes(at, "somebody's file");
    step = platform::RemoveOwnFiles(at.wstring(), {L"Zodirir_ivu.db"});
    EXPECT_FALSE(step.ok);
    EXPECT_EQ(testsupport::ReadFileBytes(at), "somebody's file");
}

}  // namespace
