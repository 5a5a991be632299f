// I/O errors beneath the codec: for every n, the n-th read, write, sync, truncate or lock call of a
// whole insert, delete or rekey fails (once, or from then on). The statement fails cleanly or
// succeeds (never after a failed read), and afterwards the store opens with its key, passes
// integrity_check and holds exactly the rows of the state last committed. Each of the engine's
// reads of a keyed file, with a read beneath it failing, answers an error or the plain bytes it
// answers without a fault, never success with other bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "store/codec/CodecTestSupport.h"
#include "store/codec/FaultVfs.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using codectest::Db;
using codectest::FaultKind;

constexpr const char* kOldKey = "the key before";
constexpr const char* kNewKey = "the key after";

struct Operation {
    const char* name;
    std::function<int(Db&)> run;
    std::string rowsAfter;  // the rows once it committed ("" for a rekey: the rows stay)
    bool rekeys;
};

// The rows as one text, in id order.
std::string Rows(Db& db, int* rc) {
    return db.Text("SELECT group_concat(id || ':' || length(body), ',') FROM (SELECT * FROM t ORDER BY id)", rc);
}

struct Reopened {
    bool opened = false;
    std::string integrity;
    std::string rows;
};

// The store read by a fresh connection under `key`: integrity_check and the rows.
Reopened ReadUnder(const fs::path& path, const std::string& key) {
    Reopened result;
    Db db(path);
    if (db.Key(key) != SQLITE_OK) return result;
    int rc = SQLITE_OK;
    result.integrity = db.Text("PRAGMA integrity_check", &rc);
    if (rc != SQLITE_OK) return result;
    result.rows = Rows(db, &rc);
    result.opened = rc == SQLITE_OK;
    return result;
}

class IoErrors : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(codectest::InstallFaultVfsBeneathCodec(), SQLITE_OK);
        Db db(templatePath);
        ASSERT_EQ(db.Rekey(kOldKey), SQLITE_OK);
        ASSERT_TRUE(codectest::FillRows(db, 120, "row", 300));
        int rc = SQLITE_OK;
        rowsBefore = Rows(db, &rc);
        ASSERT_EQ(rc, SQLITE_OK);
    }

    // Runs `op` with the n-th call of `kind` failing, for n = 1, 2, ... until a run meets no
    // failure; checks the store after each. Returns the number of calls of that kind in a run.
    int Sweep(const Operation& op, FaultKind kind, bool persist, const std::string& journalMode) {
        const fs::path path = dir.path() / "store.db";
        for (int n = 1;; ++n) {
            fs::remove(path);
            fs::remove(dir.path() / "store.db-journal");
            fs::copy_file(templatePath, path);
            int rc = SQLITE_OK;
            bool struck = false;
            {
                Db db(path);
                if (db.Key(kOldKey) != SQLITE_OK) ADD_FAILURE() << "key";
                // TRUNCATE ends a transaction with a truncate instead of deleting the journal.
                if (db.Text("PRAGMA journal_mode=" + journalMode) != journalMode) ADD_FAILURE() << journalMode;
                codectest::ArmFault(kind, n, persist);
                rc = op.run(db);
                struck = codectest::FaultStruck();
                codectest::DisarmFault();
                db.Close();
            }
            const std::string where =
                std::string(op.name) + " " + journalMode + " n=" + std::to_string(n) + (persist ? " persistent" : "");
            // The engine hears of every failed read: none is answered with success.
            if (kind == FaultKind::Read && struck) {
                EXPECT_NE(rc, SQLITE_OK) << where << ": the read fault was answered with success";
            }
            const Reopened old = ReadUnder(path, kOldKey);
            const Reopened renewed = op.rekeys ? ReadUnder(path, kNewKey) : Reopened{};
            const std::string committed = op.rekeys ? rowsBefore : op.rowsAfter;
            if (op.rekeys) {
                // Exactly one key reads the store; the new one whenever the rekey reported success.
                EXPECT_NE(old.opened, renewed.opened) << where;
                if (rc == SQLITE_OK) {
                    EXPECT_TRUE(renewed.opened) << where;
                }
                const Reopened& readable = renewed.opened ? renewed : old;
                EXPECT_EQ(readable.integrity, "ok") << where;
                EXPECT_EQ(readable.rows, rowsBefore) << where;
            } else {
                EXPECT_TRUE(old.opened) << where;
                EXPECT_EQ(old.integrity, "ok") << where;
                if (rc == SQLITE_OK)
                    EXPECT_EQ(old.rows, committed) << where;
                else
                    EXPECT_TRUE(old.rows == rowsBefore || old.rows == committed) << where << ": " << old.rows;
            }
            if (!struck) return n - 1;
            if (HasFailure()) return n;
        }
    }

    void SweepAll(const Operation& op) {
        for (const std::string journalMode : {"delete", "truncate"}) {
            for (bool persist : {false, true}) {
                for (FaultKind kind :
                     {FaultKind::Read, FaultKind::Write, FaultKind::Sync, FaultKind::Truncate, FaultKind::Lock}) {
                    const int calls = Sweep(op, kind, persist, journalMode);
                    static const char* names[] = {"read", "write", "sync", "truncate", "lock"};
                    std::cout << op.name << " (journal " << journalMode << "): " << calls << " "
                              << names[static_cast<int>(kind)] << " calls injected" << (persist ? ", persistent" : "")
                              << "\n";
                    // Every operation reads, writes, syncs and locks; only a journal that is kept
                    // is truncated. A fault layer that no longer strikes would pass every sweep.
                    if (kind != FaultKind::Truncate || journalMode == "truncate") {
                        EXPECT_GT(calls, 0) << op.name << " " << journalMode << ": no " << names[static_cast<int>(kind)]
                                            << " fault was injected";
                    }
                    if (HasFailure()) return;
                }
            }
        }
    }

    // The rows `sql` leaves behind, from a copy of the template without any fault.
    std::string RowsAfter(const std::string& sql) {
        const fs::path copy = dir.path() / "probe.db";
        fs::copy_file(templatePath, copy, fs::copy_options::overwrite_existing);
        Db probe(copy);
        EXPECT_EQ(probe.Key(kOldKey), SQLITE_OK);
        EXPECT_EQ(probe.Exec(sql), SQLITE_OK);
        int rc = SQLITE_OK;
        return Rows(probe, &rc);
    }

    void SweepStatement(const char* name, const std::string& sql) {
        const std::string after = RowsAfter(sql);
        ASSERT_NE(after, rowsBefore);
        SweepAll({name, [sql](Db& db) { return db.Exec(sql); }, after, false});
    }

    testsupport::TempDir dir;
    fs::path templatePath = dir.path() / "template.db";
    std::string rowsBefore;
};

TEST_F(IoErrors, InsertFailsCleanlyOrCommits) {
    SweepStatement("insert", "INSERT INTO t(body) VALUES(zeroblob(5000))");
}

TEST_F(IoErrors, DeleteFailsCleanlyOrCommits) { SweepStatement("delete", "DELETE FROM t WHERE id % 3 = 0"); }

TEST_F(IoErrors, RekeyFailsCleanlyOrCommits) {
    SweepAll({"rekey", [](Db& db) { return db.Rekey(kNewKey); }, "", true});
}

// One read the engine makes of a keyed file, straight through the codec's file object.
struct ReadCase {
    const char* name;
    int filePageSize;  // the page size the file was made with
    int rows;          // of 300 bytes each; without rows the file is one page
    int offset;
    int amount;
    int answer;  // what the read answers without a fault
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class FaultedReads : public testing::TestWithParam<ReadCase> {
protected:
    void SetUp() override { ASSERT_EQ(codectest::InstallFaultVfsBeneathCodec(), SQLITE_OK); }
    testsupport::TempDir dir;
};

// The codec's file object for the main database of `db`.
sqlite3_file* MainFile(Db& db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return nullptr;
    return file;
}

TEST_P(FaultedReads, AnswerAnErrorOrThePlainBytes) {
    const ReadCase& c = GetParam();
    const fs::path path = dir.path() / "store.db";
    {
        Db maker(path);
        ASSERT_EQ(maker.Exec("PRAGMA page_size=" + std::to_string(c.filePageSize)), SQLITE_OK);
        ASSERT_EQ(maker.Rekey(kOldKey), SQLITE_OK) << maker.ErrorMessage();
        if (c.rows > 0) {
            ASSERT_TRUE(codectest::FillRows(maker, c.rows, "row", 300)) << maker.ErrorMessage();
        }
    }
    Db db(path);
    ASSERT_EQ(db.Key(kOldKey), SQLITE_OK);
    sqlite3_file* file = MainFile(db);
    ASSERT_NE(file, nullptr);
    const auto read = [&](std::string& bytes) {
        bytes.assign(static_cast<size_t>(c.amount), '\x5a');
        return file->pMethods->xRead(file, bytes.data(), c.amount, c.offset);
    };

    std::string plain;
    ASSERT_EQ(read(plain), c.answer);
    if (c.offset == 0) {
        ASSERT_EQ(plain.compare(0, 16, std::string("SQLite format 3", 16)), 0) << "the page is not plain";
    }

    for (const bool persist : {false, true}) {
        int n = 1;
        for (;; ++n) {
            codectest::ArmFault(FaultKind::Read, n, persist);
            std::string bytes;
            const int rc = read(bytes);
            const bool struck = codectest::FaultStruck();
            codectest::DisarmFault();
            if (!struck) {
                EXPECT_EQ(rc, c.answer);
                EXPECT_EQ(bytes, plain);
                break;
            }
            const std::string where = "read " + std::to_string(n) + (persist ? " failing from then on" : " failing");
            if (rc == c.answer) {
                EXPECT_TRUE(bytes == plain) << where << ": answered as without a fault, with other bytes";
            } else {
                EXPECT_NE(rc, SQLITE_OK) << where;
                EXPECT_NE(rc, SQLITE_IOERR_SHORT_READ) << where << ": a failed read is no short read";
            }
        }
        EXPECT_GT(n, 1) << "no read fault was injected";
    }
}

// 4096 is the engine's default page size; a connection that opened the file while it was empty
// reads page 1 with it, also when the file was then made with smaller pages.
INSTANTIATE_TEST_SUITE_P(
    EngineReads, FaultedReads,
    testing::Values(ReadCase{"HeaderAtOpen", 4096, 20, 0, 100, SQLITE_OK},
                    ReadCase{"ChangeCounter", 4096, 20, 24, 16, SQLITE_OK},
                    ReadCase{"Page1", 4096, 20, 0, 4096, SQLITE_OK}, ReadCase{"Page2", 4096, 20, 4096, 4096, SQLITE_OK},
                    ReadCase{"OnePageOfSmallerSizeReadWhole", 512, 0, 0, 4096, SQLITE_IOERR_SHORT_READ},
                    ReadCase{"HeaderOfSmallerPages", 512, 0, 0, 100, SQLITE_OK}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
