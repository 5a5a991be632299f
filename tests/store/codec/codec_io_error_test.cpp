// I/O errors beneath the codec: for every n, the n-th read, write, sync, truncate or lock call of
// a whole insert, delete or rekey fails (once, or from then on). The statement fails cleanly or
// succeeds, and afterwards the store opens with its key, passes integrity_check and holds exactly
// the rows of the state last committed.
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
            const std::string where = std::string(op.name) + " " + journalMode + " n=" + std::to_string(n) +
                                      (persist ? " persistent" : "");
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

}  // namespace
