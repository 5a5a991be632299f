// The file layout written through the codec, checked against the engine's plain files, the
// reference script and OpenSSL's command line rather than against the codec itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/codec/CodecTestSupport.h"
#include "support/SqliteHeader.h"
#include "support/TempDir.h"

namespace {

using codectest::Db;
using codectest::FileBytes;
using codectest::FileContains;
using codectest::FillRows;
using codectest::Reference;
using codectest::RunCommand;
using codectest::ToHex;

const std::string& kHeaderString = testsupport::kSqliteHeader;
const std::string kPassword = "layout-password-of-32-bytes-long";

// AES-128-CBC without padding by the openssl command line tool.
std::string OpensslCbc(const testsupport::TempDir& dir, bool decrypt, const std::string& keyHex,
                       const std::string& ivHex, const std::string& input) {
    const auto in = dir.path() / "openssl-in.bin";
    const auto out = dir.path() / "openssl-out.bin";
    testsupport::WriteFileBytes(in, input);
    int status = 0;
    RunCommand(std::string("openssl enc -aes-128-cbc -nopad ") + (decrypt ? "-d " : "-e ") + "-K " + keyHex + " -iv " +
                   ivHex + " -in '" + testsupport::HostPath(in) + "' -out '" + testsupport::HostPath(out) + "'",
               &status);
    EXPECT_EQ(status, 0) << "openssl failed";
    return FileBytes(out);
}

struct PageSecrets {
    std::string key1, iv1, key2, iv2;
};

// Page keys and IVs of pages 1 and 2 of a file under `password`, from the reference script.
PageSecrets ReferenceSecrets(const std::string& password) {
    const std::vector<std::string> derived = Reference({"derive:" + ToHex(password)});
    if (derived.size() != 1) return {};
    const std::vector<std::string> values =
        Reference({"pagekey:" + derived[0] + ":1", "pageiv:1", "pagekey:" + derived[0] + ":2", "pageiv:2"});
    if (values.size() != 4) return {};
    return {values[0], values[1], values[2], values[3]};
}

// Plain page 1 of an encrypted file in the split layout, reassembled with openssl.
std::string OpensslPlainPage1(const testsupport::TempDir& dir, const std::string& stored, size_t pageSize,
                              const PageSecrets& secrets) {
    const std::string secondRun = stored.substr(8, 8) + stored.substr(24, pageSize - 24);
    const std::string plainTail = OpensslCbc(dir, true, secrets.key1, secrets.iv1, secondRun);
    return kHeaderString + plainTail;
}

TEST(CodecLayout, PagesDecryptWithOpensslUnderReferenceKeys) {
    TB_REQUIRE_HOST_COMMANDS();
    testsupport::TempDir dir;
    const auto path = dir.path() / "layout.db";
    {
        Db db(path);
        ASSERT_EQ(db.Exec("PRAGMA page_size=4096"), SQLITE_OK);
        ASSERT_EQ(db.Rekey(kPassword), SQLITE_OK) << db.ErrorMessage();
        ASSERT_TRUE(FillRows(db, 5, "OPENSSL-VISIBLE"));
    }
    const std::string stored = FileBytes(path);
    ASSERT_EQ(stored.size(), 2u * 4096);
    const PageSecrets secrets = ReferenceSecrets(kPassword);
    ASSERT_FALSE(secrets.key1.empty()) << "reference script failed";

    // Page 2 is the table's only page: one run over the whole page.
    const std::string page2 = OpensslCbc(dir, true, secrets.key2, secrets.iv2, stored.substr(4096, 4096));
    ASSERT_EQ(page2.size(), 4096u);
    EXPECT_EQ(static_cast<uint8_t>(page2[0]), 0x0D) << "a table leaf page";
    EXPECT_NE(page2.find("OPENSSL-VISIBLE-4-"), std::string::npos);

    // Page 1: bytes 16-23 are stored in the clear, bytes 8-15 begin the second run.
    EXPECT_NE(stored.substr(0, 16), kHeaderString);
    const std::string page1 = OpensslPlainPage1(dir, stored, 4096, secrets);
    EXPECT_EQ(page1.substr(16, 8), stored.substr(16, 8)) << "second run restores the plain header bytes";
    EXPECT_EQ(page1.substr(16, 2), std::string("\x10\x00", 2));
    EXPECT_NE(page1.find("CREATE TABLE t("), std::string::npos);
    // Bytes 0-7 are the first eight bytes of the header string encrypted as a run of its own.
    const std::string firstRun = OpensslCbc(dir, false, secrets.key1, secrets.iv1, kHeaderString);
    EXPECT_EQ(firstRun.substr(0, 8), stored.substr(0, 8));
}

TEST(CodecLayout, Page1EncryptedAsOneRunIsReadAndRewrittenSplit) {
    TB_REQUIRE_HOST_COMMANDS();
    testsupport::TempDir dir;
    const auto path = dir.path() / "whole.db";
    const size_t pageSize = 2048;
    {
        Db db(path);
        ASSERT_EQ(db.Exec("PRAGMA page_size=2048"), SQLITE_OK);
        ASSERT_EQ(db.Rekey(kPassword), SQLITE_OK);
        ASSERT_TRUE(FillRows(db, 40, "WHOLE"));
    }
    std::string stored = FileBytes(path);
    const PageSecrets secrets = ReferenceSecrets(kPassword);
    ASSERT_FALSE(secrets.key1.empty()) << "reference script failed";
    const std::string plainPage1 = OpensslPlainPage1(dir, stored, pageSize, secrets);
    const std::string wholeRun = OpensslCbc(dir, false, secrets.key1, secrets.iv1, plainPage1);
    ASSERT_EQ(wholeRun.size(), pageSize);
    stored.replace(0, pageSize, wholeRun);
    testsupport::WriteFileBytes(path, stored);
    ASSERT_NE(FileBytes(path).substr(16, 8), plainPage1.substr(16, 8)) << "page size hidden";

    Db db(path);
    ASSERT_EQ(db.Key(kPassword), SQLITE_OK);
    int rc = 0;
    EXPECT_EQ(db.Int("SELECT count(*) FROM t", &rc), 40) << db.ErrorMessage();
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.Int("PRAGMA page_size"), 2048);
    ASSERT_TRUE(FillRows(db, 1, "AGAIN"));
    db.Close();
    EXPECT_EQ(FileBytes(path).substr(16, 8), plainPage1.substr(16, 8)) << "written back in the split layout";
}

// Bytes 16-23 of page 1 of a plain database of this page size, made by the same engine.
std::string PlainHeaderBytes(const testsupport::TempDir& dir, int pageSize) {
    const auto path = dir.path() / ("plain-" + std::to_string(pageSize) + ".db");
    Db db(path);
    db.Exec("PRAGMA page_size=" + std::to_string(pageSize));
    db.Exec("VACUUM");
    db.Close();
    return FileBytes(path).substr(16, 8);
}

TEST(CodecLayout, EveryPageSizeFromNewFileToReopenedDatabase) {
    for (int pageSize = 512; pageSize <= 65536; pageSize *= 2) {
        SCOPED_TRACE(pageSize);
        testsupport::TempDir dir;
        const auto path = dir.path() / "sized.db";
        const int rows = 20 + 6 * pageSize / 100;  // several pages of rows
        {
            Db db(path);
            ASSERT_EQ(db.Exec("PRAGMA page_size=" + std::to_string(pageSize)), SQLITE_OK);
            // The program's sequence for a new file: open the empty file, then rekey.
            ASSERT_EQ(db.Rekey(kPassword), SQLITE_OK) << db.ErrorMessage();
            const std::string stored = FileBytes(path);
            ASSERT_EQ(stored.size(), static_cast<size_t>(pageSize)) << "exactly one page";
            EXPECT_EQ(stored.substr(16, 8), PlainHeaderBytes(dir, pageSize));
            EXPECT_NE(stored.substr(0, 16), kHeaderString);
            ASSERT_TRUE(FillRows(db, rows, "SIZED-MARKER")) << db.ErrorMessage();
        }
        const auto size = std::filesystem::file_size(path);
        EXPECT_EQ(size % pageSize, 0u);
        EXPECT_GT(size, 3u * pageSize);
        EXPECT_FALSE(FileContains(path, "SIZED-MARKER"));
        {
            Db db(path);
            ASSERT_EQ(db.Key(kPassword), SQLITE_OK);
            int rc = 0;
            EXPECT_EQ(db.Int("SELECT count(*) FROM t WHERE body LIKE 'SIZED-MARKER-%'", &rc), rows)
                << db.ErrorMessage();
            EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
            EXPECT_EQ(db.Int("PRAGMA page_size"), pageSize);
        }
        {
            Db db(path);
            int rc = 0;
            db.Int("SELECT count(*) FROM t", &rc);
            EXPECT_EQ(rc, SQLITE_NOTADB) << "unreadable without the key";
        }
    }
}

// A connection that opened the file while it was empty keeps the engine's default page size
// (4096) until it reads page 1; another connection then makes the store with smaller pages, so
// the first one's read of page 1 comes back short. It still reads the store, at its page size.
TEST(CodecLayout, ConnectionThatOpenedTheEmptyFileReadsTheSmallerPagesMadeSince) {
    for (int pageSize = 512; pageSize < 4096; pageSize *= 2) {
        SCOPED_TRACE(pageSize);
        testsupport::TempDir dir;
        const auto path = dir.path() / "late.db";
        Db early(path);
        ASSERT_EQ(early.Key(kPassword), SQLITE_OK);
        {
            Db maker(path);
            ASSERT_EQ(maker.Exec("PRAGMA page_size=" + std::to_string(pageSize)), SQLITE_OK);
            ASSERT_EQ(maker.Rekey(kPassword), SQLITE_OK) << maker.ErrorMessage();
            ASSERT_EQ(maker.Exec("CREATE VIEW v AS SELECT 1"), SQLITE_OK) << maker.ErrorMessage();
        }
        ASSERT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(pageSize)) << "one page";
        int rc = 0;
        EXPECT_EQ(early.Int("SELECT count(*) FROM v", &rc), 1) << early.ErrorMessage();
        EXPECT_EQ(rc, SQLITE_OK);
        EXPECT_EQ(early.Int("PRAGMA page_size"), pageSize);
        EXPECT_EQ(early.Text("PRAGMA integrity_check"), "ok");
    }
}

}  // namespace
