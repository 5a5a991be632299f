#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace {

std::wstring W(const std::filesystem::path& p) { return p.wstring(); }

TEST(RestrictedFile, CreatedEmptyWithOwnerAndGroupAccessWhateverTheUmask) {
    testsupport::TempDir dir;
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
    ASSERT_TRUE(platform::AppendToFile(W(path), std::string("t\0o\n", 4)));
    EXPECT_EQ(testsupport::ReadFileBytes(path), std::string("one\nt\0o\n", 8));
    EXPECT_FALSE(platform::AppendToFile(W(dir.path() / "no" / "log.txt"), "x"));
}

}  // namespace
