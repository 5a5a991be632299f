// Keyed databases shared with other processes: a writer killed in the middle of a transaction,
// a rekey that fails on a full disk, and several processes writing one file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "store/codec/CodecTestSupport.h"
#include "support/TempDir.h"

namespace {

using codectest::ChildProcess;
using codectest::Db;
using codectest::FileBytes;
using codectest::FileContains;
using codectest::FillRows;
using codectest::Pipe;

const std::string kKey = "process-test-key";

// Page size; and whether the stock sqlite3 tool, which has no key, meets the hot journal first.
class CodecKilledWriter : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// 512-byte pages put journal headers of page size between the records.
INSTANTIATE_TEST_SUITE_P(PageSizes, CodecKilledWriter,
                         ::testing::Combine(::testing::Values(512, 4096), ::testing::Bool()));

TEST_P(CodecKilledWriter, IsRolledBackToLastCommit) {
    const auto [pageSize, stockToolFirst] = GetParam();
    testsupport::TempDir dir;
    const auto path = dir.path() / "killed.db";
    const std::filesystem::path journal = path.string() + "-journal";
    Pipe toParent;
    Pipe toChild;
    ChildProcess writer([&] {
        toParent.CloseReadEnd();
        toChild.CloseWriteEnd();
        Db db(path);
        if (db.Exec("PRAGMA page_size=" + std::to_string(pageSize)) != SQLITE_OK) return 1;
        if (db.Rekey(kKey) != SQLITE_OK || !FillRows(db, 300, "COMMITTED")) return 1;
        toParent.Send('C');
        if (toChild.Receive() != 'G') return 2;
        // A small cache makes the transaction spill changed pages into the file.
        if (db.Exec("PRAGMA cache_size=10") != SQLITE_OK || db.Exec("BEGIN") != SQLITE_OK) return 3;
        if (db.Exec("UPDATE t SET body = 'UNCOMMITTED-' || body") != SQLITE_OK) return 4;
        for (int i = 0; i < 2000; ++i)
            if (db.Exec("INSERT INTO t(body) VALUES('UNCOMMITTED-" + std::string(200, 'u') + "')") != SQLITE_OK)
                return 5;
        toParent.Send('W');
        toChild.Receive();  // blocks until killed
        return 6;
    });
    toParent.CloseWriteEnd();
    toChild.CloseReadEnd();

    ASSERT_EQ(toParent.Receive(), 'C') << "writer failed: " << writer.Wait();
    const std::string committed = FileBytes(path);
    toChild.Send('G');
    ASSERT_EQ(toParent.Receive(), 'W') << "writer failed: " << writer.Wait();
    writer.Kill();
    EXPECT_EQ(writer.Wait(), -SIGKILL);

    ASSERT_TRUE(std::filesystem::exists(journal));
    EXPECT_GT(std::filesystem::file_size(journal), 0u);
    EXPECT_TRUE(FileBytes(path) != committed) << "the transaction had reached the file";
    for (const auto& file : {path, journal}) {
        EXPECT_FALSE(FileContains(file, "COMMITTED-")) << file;
        EXPECT_FALSE(FileContains(file, "UNCOMMITTED-")) << file;
    }

    if (stockToolFirst) {
        // Journal records carry the checksum of the image as stored, so a reader without the
        // key plays the journal back as well: it puts back the stored bytes.
        int status = 0;
        const std::string out = codectest::RunCommand(
            "/usr/bin/sqlite3 '" + path.string() + "' 'SELECT count(*) FROM sqlite_master' 2>&1", &status);
        EXPECT_NE(out.find("not a database"), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(journal));
        EXPECT_TRUE(FileBytes(path) == committed) << "the stored bytes are back";
    }
    {
        Db db(path);
        ASSERT_EQ(db.Key(kKey), SQLITE_OK);
        int rc = 0;
        EXPECT_EQ(db.Int("SELECT count(*) FROM t", &rc), 300) << db.ErrorMessage();
        EXPECT_EQ(db.Int("SELECT count(*) FROM t WHERE body LIKE 'UNCOMMITTED%'"), 0);
        EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    }
    EXPECT_TRUE(FileBytes(path) == committed) << "the journal put back the stored bytes";
    EXPECT_FALSE(std::filesystem::exists(journal));
}

TEST(CodecProcess, RekeyFailingOnFullDiskRollsBackUnderFormerKey) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "full.db";
    {
        Db db(path);
        ASSERT_EQ(db.Rekey("old key"), SQLITE_OK);
        ASSERT_TRUE(FillRows(db, 3000, "FULL", 200));
    }
    const auto fileSize = std::filesystem::file_size(path);
    // No file may grow beyond the database's size: the journal of the rewrite fails near its end,
    // after the small cache has spilled many pages under the new key into the file.
    ChildProcess rekeyer([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(fileSize), static_cast<rlim_t>(fileSize)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        Db db(path);
        if (db.Key("old key") != SQLITE_OK || db.Exec("PRAGMA cache_size=10") != SQLITE_OK) return 2;
        const int rc = db.Rekey("new key");
        if (rc == SQLITE_OK) return 3;
        if (db.Int("SELECT count(*) FROM t") != 3000) return 4;
        if (db.Text("PRAGMA integrity_check") != "ok") return 5;
        return 0;
    });
    ASSERT_EQ(rekeyer.Wait(), 0);

    Db db(path);
    ASSERT_EQ(db.Key("old key"), SQLITE_OK);
    int rc = 0;
    EXPECT_EQ(db.Int("SELECT count(*) FROM t", &rc), 3000) << db.ErrorMessage();
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    db.Close();
    Db other(path);
    ASSERT_EQ(other.Key("new key"), SQLITE_OK);
    other.Int("SELECT count(*) FROM t", &rc);
    EXPECT_EQ(rc, SQLITE_NOTADB);
}

TEST(CodecProcess, SeveralProcessesWriteOneKeyedFile) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "shared.db";
    {
        Db db(path);
        ASSERT_EQ(db.Rekey(kKey), SQLITE_OK);
        ASSERT_EQ(db.Exec("CREATE TABLE hits(writer INTEGER, n INTEGER, body TEXT)"), SQLITE_OK);
    }
    constexpr int kWriters = 4;
    constexpr int kRowsEach = 60;
    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(std::make_unique<ChildProcess>([&, w] {
            Db db(path);
            if (db.Key(kKey) != SQLITE_OK) return 1;
            for (int n = 0; n < kRowsEach; ++n) {
                const std::string insert = "INSERT INTO hits VALUES(" + std::to_string(w) + "," + std::to_string(n) +
                                           ",'SHARED-" + std::string(300, static_cast<char>('a' + w)) + "')";
                if (db.Exec("BEGIN IMMEDIATE") != SQLITE_OK || db.Exec(insert) != SQLITE_OK ||
                    db.Exec("COMMIT") != SQLITE_OK)
                    return 2;
            }
            return 0;
        }));
    }
    for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);

    EXPECT_FALSE(FileContains(path, "SHARED-"));
    Db db(path);
    ASSERT_EQ(db.Key(kKey), SQLITE_OK);
    EXPECT_EQ(db.Int("SELECT count(*) FROM hits"), kWriters * kRowsEach);
    EXPECT_EQ(db.Int("SELECT count(DISTINCT writer || '-' || n) FROM hits"), kWriters * kRowsEach);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
}

}  // namespace
