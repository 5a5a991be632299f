/*
 * Checks the platform's file helpers on a real POSIX file system: creating a restricted file,
 * making folders, appending, finding the common data folder and telling a plain file from
 * something planted at its name. The file tests work inside a temporary folder and compare both
 * the returned value and what is then on disk. Several change the umask, which belongs to the
 * whole process, so they put it back before the first assertion that could leave the test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"

namespace {

std::wstring W(const std::filesystem::path& p) { return p.wstring(); }

TEST(RestrictedFile, CreatedEmptyWithOwnerAndGroupAccessWhateverTheUmask) {
    testsupport::TempDir dir;
    // With no bits masked, the file gets exactly the mode that the call asks for, so access for
    // others would show here.
    const mode_t old = umask(0);
    const auto path = dir.path() / "Zodirir_ivu.db";
    const int32_t first = platform::CreateRestrictedFile(W(path));
    umask(old);
    ASSERT_EQ(first, 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_size, 0);
}

// The numbers are Win32's: 80 is ERROR_FILE_EXISTS, 3 is ERROR_PATH_NOT_FOUND and 5 is
// ERROR_ACCESS_DENIED. They are expected on POSIX too, so callers see one set of codes.
TEST(RestrictedFile, ErrorsAreWin32Codes) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "f";
    testsupport::WriteFileBytes(path, "keep");
    EXPECT_EQ(platform::CreateRestrictedFile(W(path)), 80);
    EXPECT_EQ(testsupport::ReadFileBytes(path), "keep");
    EXPECT_EQ(platform::CreateRestrictedFile(W(dir.path() / "missing" / "f")), 3);
    // A symbolic link is never followed, even to a free name.
    std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link");
    EXPECT_EQ(platform::CreateRestrictedFile(W(dir.path() / "link")), 80);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
    // Root passes over permission bits, so the refusal can only be seen as another user. Mode 0500
    // lets the owner list and enter the folder but not create in it.
    if (geteuid() != 0) {
        std::filesystem::create_directory(dir.path() / "ro");
        chmod((dir.path() / "ro").c_str(), 0500);
        EXPECT_EQ(platform::CreateRestrictedFile(W(dir.path() / "ro" / "f")), 5);
    }
}

TEST(AppendToFile, AppendsWholeRecordsAndCreatesTheFile) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "log.txt";
    ASSERT_TRUE(platform::AppendToFile(W(path), "one\n"));
    // The explicit length keeps the zero byte inside the record; without it the string would end
    // after "t". Two records of 4 bytes make the 8 expected below.
    ASSERT_TRUE(platform::AppendToFile(W(path), std::string("t\0o\n", 4)));
    EXPECT_EQ(testsupport::ReadFileBytes(path), std::string("one\nt\0o\n", 8));
    EXPECT_FALSE(platform::AppendToFile(W(dir.path() / "no" / "log.txt"), "x"));
}

// Gives 0 when the path cannot be read, which matches none of the modes expected here, so a
// missing file fails the comparison.
mode_t ModeOf(const std::filesystem::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Folders and the log file are shared with the owner's group whatever the umask: a wide one
// must not open them to others, a narrow one must not shut the group out.
TEST(SharedModes, FoldersAndAppendedFilesIgnoreTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        testsupport::TempDir dir;
        const mode_t old = umask(mask);
        // The results are kept and judged only after the umask is restored. Under 077 a plain
        // mkdir with 0770 would end as 0700, and a file asked for with 0660 as 0600. The 02000 bit
        // in the expected folder mode is set-group-ID, which on Linux makes new entries take the
        // folder's group.
        const bool made = platform::MakeFolder(W(dir.path() / "data"));
        const bool again = platform::MakeFolder(W(dir.path() / "data"));
        const bool appended = platform::AppendToFile(W(dir.path() / "data" / "Tallybook.txt"), "x\n");
        umask(old);
        EXPECT_TRUE(made);
        EXPECT_FALSE(again) << "an existing folder is not made again";
        EXPECT_TRUE(appended);
        EXPECT_EQ(ModeOf(dir.path() / "data"), 02770u) << "umask " << mask;
        EXPECT_EQ(ModeOf(dir.path() / "data" / "Tallybook.txt"), 0660u) << "umask " << mask;
    }
    // An existing file keeps the mode its owner gave it.
    testsupport::TempDir dir;
    const auto path = dir.path() / "kept.txt";
    testsupport::WriteFileBytes(path, "");
    chmod(path.c_str(), 0600);
    ASSERT_TRUE(platform::AppendToFile(W(path), "x"));
    EXPECT_EQ(ModeOf(path), 0600u);
}

// Unset and empty both fall back to /var/lib. One trailing slash is dropped, except where the
// slash is the whole path. The byte 0xE9 alone is not valid UTF-8, so it comes back only if the
// wide form can carry undecodable bytes and WideToNarrowPath reverses it.
TEST(CommonAppData, EnvironmentRootKeptByteForByteAndEmptyMeansUnset) {
    const struct {
        const char* value;  // null: unset
        std::string narrow;
    } cases[] = {
        {nullptr, "/var/lib"},
        {"", "/var/lib"},
        {"/srv/tb/", "/srv/tb"},
        {"/", "/"},
        {"/tmp/caf\xE9", "/tmp/caf\xE9"},  // Latin-1, not UTF-8
    };
    for (const auto& c : cases) {
        testsupport::ScopedEnv env("TALLYBOOK_COMMON_APPDATA",
                                   c.value ? std::optional<std::string>(c.value) : std::nullopt);
        EXPECT_EQ(platform::WideToNarrowPath(platform::CommonAppDataFolder()), c.narrow)
            << (c.value ? c.value : "(unset)");
    }
}

// What stands at one of our names, and whether the log writer writes through it.
TEST(OwnFile, OnlyAPlainSingleLinkFileInARealFolderIsOurs) {
    testsupport::TempDir dir;
    const auto other = dir.path() / "other.txt";
    testsupport::WriteFileBytes(other, "not ours\n");
    std::filesystem::create_directory(dir.path() / "real");
    std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "linked");
    // A case plants something at the path it is given; expected is the state seen before anything
    // is appended.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
        platform::OwnFileState expected;
    };
    const std::vector<Case> cases = {
        {"missing", [](const auto&) {}, platform::OwnFileState::Missing},
        {"plain", [](const auto& at) { testsupport::WriteFileBytes(at, "ours\n"); }, platform::OwnFileState::Plain},
        {"symlink", [&](const auto& at) { std::filesystem::create_symlink(other, at); },
         platform::OwnFileState::Foreign},
        {"dangling", [&](const auto& at) { std::filesystem::create_symlink(dir.path() / "none", at); },
         platform::OwnFileState::Foreign},
        {"hardlink", [&](const auto& at) { std::filesystem::create_hard_link(other, at); },
         platform::OwnFileState::Foreign},
        {"folder", [](const auto& at) { std::filesystem::create_directory(at); }, platform::OwnFileState::Foreign},
        {"fifo", [](const auto& at) { mkfifo(at.c_str(), 0600); }, platform::OwnFileState::Foreign},
    };
    for (const Case& c : cases) {
        const auto at = dir.path() / "real" / c.name;
        c.plant(at);
        // Inspection has to come before the append, which creates the file in the missing case and
        // would turn Missing into Plain.
        EXPECT_EQ(platform::InspectOwnFile(W(at)), c.expected) << c.name;
        // A missing name counts as ours, since the append may create it; only Foreign is refused.
        // For the fifo the refusal must also come without waiting: a blocking open for writing
        // would hang until a reader appeared.
        const bool ours = c.expected != platform::OwnFileState::Foreign;
        EXPECT_EQ(platform::AppendToFile(W(at), "entry\n"), ours) << c.name;
        // Through a folder that is a link, nothing is ours.
        EXPECT_EQ(platform::InspectOwnFile(W(dir.path() / "linked" / c.name)), platform::OwnFileState::Foreign)
            << c.name;
        EXPECT_FALSE(platform::AppendToFile(W(dir.path() / "linked" / c.name), "entry\n")) << c.name;
    }
    // The symlink and hardlink cases both lead to this file, so an append through either would
    // show here. The dangling link would have created "none".
    EXPECT_EQ(testsupport::ReadFileBytes(other), "not ours\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none"));
    EXPECT_FALSE(platform::IsFolder(W(dir.path() / "linked")));
    EXPECT_TRUE(platform::IsFolder(W(dir.path() / "real")));
}

}  // namespace
