// Keying and rekeying through the public entry points and the key pragmas: the key situations,
// failures that must leave the former key in force, and the things refused for keyed files.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/codec/CodecTestSupport.h"
#include "store/codec/CodecVfs.h"
#include "support/SqliteHeader.h"
#include "support/SystemVfs.h"
#include "support/TempDir.h"

namespace {

using codectest::Db;
using codectest::FileBytes;
using codectest::FileContains;
using codectest::FillRows;
using codectest::RunCommand;

const std::string& kHeaderString = testsupport::kSqliteHeader;

class CodecKeys : public ::testing::Test {
protected:
    std::filesystem::path Path(const std::string& name = "keys.db") const { return dir_.path() / name; }

    // A database of `rows` rows under `password` (none: plain).
    void Create(const std::optional<std::string>& password, int rows = 50, const std::string& name = "keys.db") {
        Db db(Path(name));
        if (password) {
            ASSERT_EQ(db.Rekey(*password), SQLITE_OK) << db.ErrorMessage();
        }
        ASSERT_TRUE(FillRows(db, rows, "KEYS-MARKER")) << db.ErrorMessage();
    }

    // Row count read with `password` (none: no key), or -SQLite code when the read fails.
    int64_t Count(const std::optional<std::string>& password, const std::string& name = "keys.db") {
        Db db(Path(name));
        if (password) {
            EXPECT_EQ(db.Key(*password), SQLITE_OK);
        }
        int rc = 0;
        const int64_t count = db.Int("SELECT count(*) FROM t", &rc);
        if (rc != SQLITE_OK) return -rc;
        EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
        return count;
    }

    // What the stock sqlite3 tool reads from the file: "<count>|<integrity>" or its error.
    std::string StockToolRead(const std::string& name = "keys.db") {
        int status = 0;
        const std::string out = RunCommand("/usr/bin/sqlite3 '" + testsupport::HostPath(Path(name)) +
                                               "' 'SELECT count(*) || \"|\" || (SELECT integrity_check FROM "
                                               "pragma_integrity_check) FROM t' 2>&1",
                                           &status);
        return out.substr(0, out.find('\n'));
    }

    testsupport::TempDir dir_;
};

TEST_F(CodecKeys, KeyMismatchFailsAtFirstStatementWithNotADatabase) {
    struct Case {
        std::optional<std::string> written, read;
    };
    const std::vector<Case> cases = {
        {"right key", "wrong key"},
        {"right key", std::nullopt},
        {std::nullopt, "some key"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(Path());
        Create(c.written);
        Db db(Path());
        if (c.read) {
            EXPECT_EQ(db.Key(*c.read), SQLITE_OK) << "a wrong key is not noticed when given";
        }
        int rc = 0;
        db.Int("SELECT count(*) FROM t", &rc);
        EXPECT_EQ(rc, SQLITE_NOTADB);
        // The engine's own text for code 26 (older releases said "file is encrypted or is not a database").
        EXPECT_EQ(db.ErrorMessage(), sqlite3_errstr(SQLITE_NOTADB));
    }
}

// A crash leaves a hot journal, and the first connection to meet it may hold another key (wrong
// installation settings, or a key given to a plain file). Playing it back must put the stored
// bytes back, so that a reader with the right key still finds the last committed content.
TEST_F(CodecKeys, HotJournalMetUnderAnotherKeyPutsBackTheStoredBytes) {
    struct Case {
        std::optional<std::string> written, firstReader;
    };
    const std::vector<Case> cases = {{"right", "wrong"}, {std::nullopt, "some key"}, {"right", std::nullopt}};
    const std::filesystem::path crashed = Path("crashed.db");
    const std::filesystem::path journal = crashed.string() + "-journal";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.value_or("plain") + " file, first met by " + c.firstReader.value_or("no key"));
        std::filesystem::remove(Path());
        std::filesystem::remove(crashed);
        std::filesystem::remove(journal);
        Create(c.written, 1000);
        const std::string committed = FileBytes(Path());
        {
            // The files of a transaction in flight, as a crash leaves them: changed pages spilled
            // into the file, their old images (page 1's among them, as the file grows) in the
            // journal.
            Db db(Path());
            if (c.written) {
                ASSERT_EQ(db.Key(*c.written), SQLITE_OK);
            }
            ASSERT_EQ(db.Exec("PRAGMA cache_size=5"), SQLITE_OK);
            ASSERT_EQ(db.Exec("BEGIN"), SQLITE_OK);
            ASSERT_EQ(db.Exec("UPDATE t SET body = 'CHANGED-' || body"), SQLITE_OK);
            ASSERT_EQ(db.Exec("INSERT INTO t(body) SELECT body FROM t"), SQLITE_OK);
            std::filesystem::copy_file(Path(), crashed);
            std::filesystem::copy_file(Path().string() + "-journal", journal);
            ASSERT_EQ(db.Exec("ROLLBACK"), SQLITE_OK);
        }
        ASSERT_FALSE(FileBytes(crashed) == committed) << "the transaction had reached the file";

        EXPECT_EQ(Count(c.firstReader, "crashed.db"), -SQLITE_NOTADB);
        EXPECT_FALSE(std::filesystem::exists(journal)) << "the journal was played back";
        EXPECT_TRUE(FileBytes(crashed) == committed) << "the stored bytes are back";
        EXPECT_EQ(Count(c.written, "crashed.db"), 1000);
    }
}

TEST_F(CodecKeys, MissingKeyBytesLeaveDatabasePlain) {
    TB_REQUIRE_HOST_COMMANDS();
    {
        Db db(Path());
        EXPECT_EQ(sqlite3_key_v2(db.handle(), "main", nullptr, 5), SQLITE_OK);
        EXPECT_EQ(sqlite3_key_v2(db.handle(), "main", "abc", 0), SQLITE_OK);
        ASSERT_TRUE(FillRows(db, 10, "PLAIN"));
    }
    EXPECT_EQ(FileBytes(Path()).substr(0, 16), kHeaderString);
    EXPECT_EQ(StockToolRead(), "10|ok");
}

TEST_F(CodecKeys, KeyReplacesFormerKeyWithoutRewriting) {
    Create("first");
    const std::string before = FileBytes(Path());
    Db db(Path());
    ASSERT_EQ(db.Key("first"), SQLITE_OK);
    EXPECT_EQ(db.Int("SELECT count(*) FROM t"), 50);
    ASSERT_EQ(db.Key("second"), SQLITE_OK);
    int rc = 0;
    db.Int("SELECT count(*) FROM t", &rc);
    EXPECT_EQ(rc, SQLITE_NOTADB);
    db.Close();
    EXPECT_EQ(FileBytes(Path()), before);
}

TEST_F(CodecKeys, UnknownDatabaseNameMeansMain) {
    {
        Db db(Path());
        ASSERT_EQ(sqlite3_rekey_v2(db.handle(), "no-such-db", "k", 1), SQLITE_OK);
        ASSERT_TRUE(FillRows(db, 10, "NAMED"));
    }
    EXPECT_EQ(Count(std::nullopt), -SQLITE_NOTADB);
    Db db(Path());
    ASSERT_EQ(sqlite3_key_v2(db.handle(), "Main", "k", 1), SQLITE_OK) << "names compare case-sensitively";
    EXPECT_EQ(db.Int("SELECT count(*) FROM t"), 10);
}

TEST_F(CodecKeys, InMemoryDatabaseIsNeverEncrypted) {
    Db db(":memory:");
    EXPECT_EQ(db.Key("k"), SQLITE_OK);
    EXPECT_EQ(db.Rekey("k2"), SQLITE_OK);
    ASSERT_TRUE(FillRows(db, 10, "MEM"));
    EXPECT_EQ(db.Int("SELECT count(*) FROM t"), 10);
}

TEST_F(CodecKeys, FileOpenedThroughAnotherVfsIsRefusedNotLeftPlain) {
    ASSERT_EQ(RegisterCodecVfs(), SQLITE_OK);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Path().string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              testsupport::kSystemVfs),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_key_v2(db, "main", "k", 1), SQLITE_MISUSE);
    EXPECT_EQ(sqlite3_rekey_v2(db, "main", "k", 1), SQLITE_MISUSE);
    EXPECT_EQ(sqlite3_key_v2(db, "main", nullptr, 0), SQLITE_OK) << "no key asked for, nothing refused";
    EXPECT_EQ(sqlite3_rekey_v2(db, "main", nullptr, 0), SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(CodecKeys, RekeySituations) {
    TB_REQUIRE_HOST_COMMANDS();
    // plain -> key
    Create(std::nullopt);
    {
        Db db(Path());
        ASSERT_EQ(db.Rekey("k1"), SQLITE_OK) << db.ErrorMessage();
        EXPECT_EQ(db.Int("SELECT count(*) FROM t"), 50) << "the connection goes on under the new key";
    }
    EXPECT_FALSE(FileContains(Path(), "KEYS-MARKER"));
    EXPECT_EQ(Count(std::nullopt), -SQLITE_NOTADB);
    EXPECT_EQ(Count("k1"), 50);

    // key -> other key
    {
        Db db(Path());
        ASSERT_EQ(db.Key("k1"), SQLITE_OK);
        ASSERT_EQ(db.Rekey("k2"), SQLITE_OK) << db.ErrorMessage();
        ASSERT_TRUE(FillRows(db, 5, "KEYS-MARKER"));
    }
    EXPECT_EQ(Count("k1"), -SQLITE_NOTADB);
    EXPECT_EQ(Count("k2"), 55);

    // key -> plain, read by the stock tool
    {
        Db db(Path());
        ASSERT_EQ(db.Key("k2"), SQLITE_OK);
        ASSERT_EQ(db.Rekey(""), SQLITE_OK) << db.ErrorMessage();
        ASSERT_TRUE(FillRows(db, 5, "KEYS-MARKER"));
    }
    EXPECT_EQ(FileBytes(Path()).substr(0, 16), kHeaderString);
    EXPECT_EQ(StockToolRead(), "60|ok");

    // plain, rekey without a key: nothing happens
    const std::string plain = FileBytes(Path());
    {
        Db db(Path());
        EXPECT_EQ(db.Rekey(""), SQLITE_OK);
    }
    EXPECT_EQ(FileBytes(Path()), plain);
}

TEST_F(CodecKeys, RekeyOfLargeDatabaseWithSmallCache) {
    // The cache spills pages to the file in the middle of the rewrite; the rewrite reads around them.
    Create("old", 4000);
    {
        Db db(Path());
        ASSERT_EQ(db.Key("old"), SQLITE_OK);
        ASSERT_EQ(db.Exec("PRAGMA cache_size=10"), SQLITE_OK);
        ASSERT_EQ(db.Exec("DELETE FROM t WHERE id % 3 = 0"), SQLITE_OK);
        ASSERT_EQ(db.Rekey("new"), SQLITE_OK) << db.ErrorMessage();
        EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    }
    EXPECT_EQ(Count("new"), 4000 - 4000 / 3);
}

// Progress handler that counts its calls and interrupts once the budget is spent (never below 0).
int CountOrInterrupt(void* budget) { return --*static_cast<int64_t*>(budget) < 0 ? 1 : 0; }

TEST_F(CodecKeys, FailedRekeyKeepsFormerKey) {
    struct Case {
        std::optional<std::string> before;
        std::optional<std::string> requested;
    };
    const std::vector<Case> cases = {{"k0", "k1"}, {"k0", std::nullopt}, {std::nullopt, "k1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.value_or("plain") + " -> " + c.requested.value_or("plain"));
        std::filesystem::remove(Path());
        Create(c.before, 300);
        const std::string stored = FileBytes(Path());
        // Count the engine steps of a complete rekey on a copy, then interrupt the real one half way
        // through, while VACUUM copies the rows.
        testsupport::WriteFileBytes(Path("calibrate.db"), stored);
        int64_t budget = INT64_MAX;
        {
            Db db(Path("calibrate.db"));
            if (c.before) {
                ASSERT_EQ(db.Key(*c.before), SQLITE_OK);
            }
            sqlite3_progress_handler(db.handle(), 1, CountOrInterrupt, &budget);
            ASSERT_EQ(db.Rekey(c.requested.value_or("")), SQLITE_OK);
        }
        const int64_t steps = INT64_MAX - budget;
        ASSERT_GT(steps, 10);
        {
            Db db(Path());
            if (c.before) {
                ASSERT_EQ(db.Key(*c.before), SQLITE_OK);
            }
            budget = steps / 2;
            sqlite3_progress_handler(db.handle(), 1, CountOrInterrupt, &budget);
            EXPECT_EQ(db.Rekey(c.requested.value_or("")), SQLITE_INTERRUPT);
            sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
            int rc = 0;
            EXPECT_EQ(db.Int("SELECT count(*) FROM t", &rc), 300)
                << "the connection keeps its key: " << rc << " " << db.ErrorMessage();
            ASSERT_TRUE(FillRows(db, 1, "AFTER"));
        }
        EXPECT_EQ(Count(c.before), 301);
        if (c.requested) {
            EXPECT_EQ(Count(c.requested), -SQLITE_NOTADB);
        }
    }
}

TEST_F(CodecKeys, InterruptAfterTheRewriteCommittedStillRekeys) {
    // The last engine step of the rekey comes after VACUUM has committed: an interrupt there
    // reports an error although every page is under the new key.
    Create("k0", 300);
    const std::string stored = FileBytes(Path());
    testsupport::WriteFileBytes(Path("calibrate.db"), stored);
    int64_t budget = INT64_MAX;
    {
        Db db(Path("calibrate.db"));
        ASSERT_EQ(db.Key("k0"), SQLITE_OK);
        sqlite3_progress_handler(db.handle(), 1, CountOrInterrupt, &budget);
        ASSERT_EQ(db.Rekey("k1"), SQLITE_OK);
    }
    const int64_t steps = INT64_MAX - budget;
    {
        Db db(Path());
        ASSERT_EQ(db.Key("k0"), SQLITE_OK);
        budget = steps - 1;
        sqlite3_progress_handler(db.handle(), 1, CountOrInterrupt, &budget);
        EXPECT_EQ(db.Rekey("k1"), SQLITE_OK);
        sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
        EXPECT_EQ(db.Int("SELECT count(*) FROM t"), 300);
    }
    EXPECT_EQ(Count("k0"), -SQLITE_NOTADB);
    EXPECT_EQ(Count("k1"), 300);
}

TEST_F(CodecKeys, RekeyInsideTransactionFailsAndKeepsKey) {
    Create("k0");
    Db db(Path());
    ASSERT_EQ(db.Key("k0"), SQLITE_OK);
    ASSERT_EQ(db.Exec("BEGIN"), SQLITE_OK);
    EXPECT_EQ(db.Rekey("k1"), SQLITE_ERROR);
    EXPECT_EQ(db.Exec("INSERT INTO t(body) VALUES('in transaction')"), SQLITE_OK);
    ASSERT_EQ(db.Exec("COMMIT"), SQLITE_OK);
    db.Close();
    EXPECT_EQ(Count("k0"), 51);
}

TEST_F(CodecKeys, KeyPragmas) {
    {
        Db db(Path());
        ASSERT_EQ(db.Exec("PRAGMA rekey='pw'"), SQLITE_OK) << db.ErrorMessage();
        ASSERT_TRUE(FillRows(db, 7, "PRAGMA"));
    }
    EXPECT_EQ(Count("pw"), 7);
    {
        // Without a value the key pragmas ask for nothing and change nothing.
        Db db(Path());
        ASSERT_EQ(db.Key("pw"), SQLITE_OK);
        for (const char* pragma : {"PRAGMA rekey", "PRAGMA hexrekey", "PRAGMA key", "PRAGMA hexkey"})
            EXPECT_EQ(db.Exec(pragma), SQLITE_OK) << pragma;
        EXPECT_EQ(db.Int("SELECT count(*) FROM t"), 7);
    }
    EXPECT_NE(FileBytes(Path()).substr(0, 16), kHeaderString) << "still encrypted";
    EXPECT_EQ(Count("pw"), 7);
    {
        Db db(Path());
        ASSERT_EQ(db.Exec("PRAGMA hexkey='7077'"), SQLITE_OK);  // "pw"
        EXPECT_EQ(db.Int("SELECT count(*) FROM t"), 7);
        ASSERT_EQ(db.Exec("PRAGMA hexrekey='00ff00'"), SQLITE_OK) << db.ErrorMessage();
        EXPECT_NE(db.Exec("PRAGMA hexkey='0g'"), SQLITE_OK);
        EXPECT_EQ(db.ErrorMessage(), "hex key expected");
    }
    EXPECT_EQ(Count(std::string("\0\xff\0", 3)), 7);
    {
        Db db(Path());
        ASSERT_EQ(db.Exec("PRAGMA key='pw'"), SQLITE_OK);
        int rc = 0;
        db.Int("SELECT count(*) FROM t", &rc);
        EXPECT_EQ(rc, SQLITE_NOTADB);
    }
}

// Pages are encrypted in units of the page size, so a VACUUM that would change it (also the one
// inside a rekey) is refused for a keyed database, which keeps its content and key.
TEST_F(CodecKeys, PageSizeChangeOfKeyedDatabaseIsRefused) {
    for (const bool larger : {false, true}) {
        SCOPED_TRACE(larger ? "larger pages" : "smaller pages");
        std::filesystem::remove(Path());
        Create("k0", 300);
        {
            Db db(Path());
            ASSERT_EQ(db.Key("k0"), SQLITE_OK);
            const int64_t pageSize = db.Int("PRAGMA page_size");
            const int64_t requested = larger ? pageSize * 2 : pageSize / 2;
            ASSERT_EQ(db.Exec("PRAGMA page_size=" + std::to_string(requested)), SQLITE_OK);
            EXPECT_EQ(db.Exec("VACUUM"), SQLITE_READONLY);
            EXPECT_NE(db.Rekey("k1"), SQLITE_OK);
            EXPECT_EQ(db.Int("SELECT count(*) FROM t"), 300) << db.ErrorMessage();
            EXPECT_EQ(db.Int("PRAGMA page_size"), pageSize);
        }
        EXPECT_EQ(Count("k0"), 300);
        EXPECT_EQ(Count("k1"), -SQLITE_NOTADB);
    }
}

TEST_F(CodecKeys, WalIsRefusedForKeyedDatabases) {
    Create("k");
    {
        Db db(Path());
        ASSERT_EQ(db.Key("k"), SQLITE_OK);
        EXPECT_EQ(db.Exec("PRAGMA journal_mode=WAL"), SQLITE_ERROR);
        EXPECT_EQ(db.ErrorMessage(), "WAL journal mode is not available for an encrypted database");
        EXPECT_EQ(db.Text("PRAGMA journal_mode"), "delete");
        ASSERT_TRUE(FillRows(db, 1, "STILL"));
    }
    EXPECT_EQ(Count("k"), 51);

    // A plain database may use WAL, and is then not rekeyed.
    Create(std::nullopt, 10, "wal.db");
    Db db(Path("wal.db"));
    EXPECT_EQ(db.Text("PRAGMA journal_mode=WAL"), "wal");
    ASSERT_TRUE(FillRows(db, 1, "WAL"));
    EXPECT_EQ(db.Rekey("k"), SQLITE_ERROR);
    EXPECT_EQ(db.Int("SELECT count(*) FROM t"), 11);
}

TEST_F(CodecKeys, MemoryMappingIsNotUsedForKeyedFiles) {
    Create("k", 500);
    Db db(Path());
    ASSERT_EQ(db.Key("k"), SQLITE_OK);
    ASSERT_EQ(db.Exec("PRAGMA mmap_size=268435456"), SQLITE_OK);
    EXPECT_EQ(db.Int("SELECT count(*) FROM t WHERE body LIKE 'KEYS-MARKER-%'"), 500);
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
}

// A host process keeps its own default: its connections never pass through the codec, and the
// codec is reached only by its name.
TEST_F(CodecKeys, RegistrationIsIdempotentAndLeavesTheDefaultAlone) {
    sqlite3_vfs* before = sqlite3_vfs_find(nullptr);
    EXPECT_EQ(RegisterCodecVfs(), SQLITE_OK);
    EXPECT_EQ(RegisterCodecVfs(), SQLITE_OK);
    sqlite3_vfs* dflt = sqlite3_vfs_find(nullptr);
    ASSERT_NE(dflt, nullptr);
    EXPECT_EQ(dflt, before);
    EXPECT_STRNE(dflt->zName, CodecVfsName());
    int count = 0;
    for (sqlite3_vfs* v = dflt; v; v = v->pNext) count += std::string(v->zName) == CodecVfsName();
    EXPECT_EQ(count, 1);

    sqlite3* host = nullptr;
    ASSERT_EQ(sqlite3_open(Path("host.db").string().c_str(), &host), SQLITE_OK);
    sqlite3_vfs* used = nullptr;
    ASSERT_EQ(sqlite3_file_control(host, "main", SQLITE_FCNTL_VFS_POINTER, &used), SQLITE_OK);
    EXPECT_EQ(used, before);
    EXPECT_EQ(sqlite3_key_v2(host, "main", "k", 1), SQLITE_MISUSE) << "a host connection is never keyed";
    sqlite3_close(host);
}

}  // namespace

namespace {

// A second name of another file at the database's or the journal's name is never opened through
// the codec: the open, or the first write, fails, and the other file keeps its bytes.
TEST_F(CodecKeys, SecondNameOfAnotherFileIsNotOpened) {
    Create(std::string("victim key"), 10, "victim.db");
    const std::string victim = codectest::FileBytes(Path("victim.db"));

    std::filesystem::create_hard_link(Path("victim.db"), Path("linked.db"));
    sqlite3* db = nullptr;
    ASSERT_EQ(RegisterCodecVfs(), SQLITE_OK);
    EXPECT_EQ(OpenCodecConnection(Path("linked.db").string().c_str(), &db, SQLITE_OPEN_READWRITE), SQLITE_CANTOPEN);
    sqlite3_close(db);

    Create(std::string("own key"), 10);
    std::filesystem::create_hard_link(Path("victim.db"), Path("keys.db-journal"));
    {
        Db own(Path());
        ASSERT_EQ(own.Key("own key"), SQLITE_OK);
        EXPECT_NE(own.Exec("DELETE FROM t"), SQLITE_OK);
    }
    std::filesystem::remove(Path("keys.db-journal"));
    EXPECT_EQ(Count(std::string("own key")), 10);
    EXPECT_EQ(codectest::FileBytes(Path("victim.db")), victim);
}

}  // namespace
