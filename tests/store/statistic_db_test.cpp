// The statistics store on a temporary data folder, keyed and in debug mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "StoreTestSupport.h"
#include "platform/FileLock.h"
#include "store/CppSQLite3DB.h"
#include "store/DbPassword.h"
#include "store/zr_StatisticDB.h"
#include "support/SampleHit.h"
#include "support/TempDir.h"

namespace {

using namespace storetest;
using testsupport::ReadFileBytes;
using testsupport::ScopedDataRoot;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Compared byte for byte with the statement in the log, so the tabs and runs of spaces inside the
// text count. Any change to the table's columns or spacing has to be made here and in the expected
// length of 284 below.
const std::string kCreateSql =
    "CREATE TABLE IF NOT EXISTS StatisOperationTable(id integer primary key autoincrement,\t\t  create_time not null "
    "default (datetime(CURRENT_TIMESTAMP,'localtime')), \t\t  action_id text,number text,value text,\t\t  uuid "
    "text,mac text,version text,channel text,product_name text,user_id text);";

// True when `text` matches `pattern`, in which '#' stands for one digit and '+' for one or
// more digits; every other character stands for itself.
bool Matches(const std::string& text, const std::string& pattern) {
    // A plain range test, unlike std::isdigit, does not depend on the locale and has no trouble
    // with negative char values from non-ASCII text.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t t = 0;
    for (char p : pattern) {
        // Both signs need one digit first; '+' then takes every digit that follows and gives none
        // back. "[+]" therefore matches "[0]" and "[123]", but a '#' directly after '+' could
        // never match.
        if (p == '#' || p == '+') {
            if (t >= text.size() || !isDigit(text[t])) return false;
            ++t;
            while (p == '+' && t < text.size() && isDigit(text[t])) ++t;
        } else {
            if (t >= text.size() || text[t] != p) return false;
            ++t;
        }
    }
    // The whole text has to be used up: "12" does not match "#".
    return t == text.size();
}

// Runs each test on its own temporary data folder with valid settings. A log marker, switched by
// EnableLog and DisableLog, selects the mode: with it the store logs and leaves the file plain,
// without it the store is silent and keys the file with the password from the settings. The store
// is one shared instance, so a test that wants a fresh open releases it first.
class StatisticDBTest : public ::testing::Test {
protected:
    void SetUp() override { WriteFileBytes(settingsPath(), SettingsText()); }
    // Runs before the members are destroyed, so the store lets go of its database before the
    // temporary folder goes away. Without it the next test would meet an instance still tied to
    // this test's folder.
    void TearDown() override { zr_StatisticDB::ReleaseInstance(); }

    std::filesystem::path settingsPath() const { return dir.path() / "tallybook.conf"; }
    std::filesystem::path dbFile() const { return root.dataFolder() / "Zodirir_ivu.db"; }
    static zr_StatisticDB& Store() { return *zr_StatisticDB::GetInstance(); }

    // The log's messages without their time stamps.
    std::vector<std::string> LogLines() const { return root.LogMessages(); }
    // Compares whole messages; LoggedPrefix below serves where the end of a message varies or
    // where no message of a kind may appear.
    bool Logged(const std::string& message) const {
        for (const std::string& line : LogLines())
            if (line == message) return true;
        return false;
    }
    bool LoggedPrefix(const std::string& prefix) const {
        for (const std::string& line : LogLines())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // The three table operations on a store that cannot be opened: each refused.
    static void ExpectTableOperationsRefused() {
        // Each operation tries to open the store by itself, so no OpenDB call is needed before. A
        // refused select returns an empty list, the same as a table without rows, and only the log
        // tells them apart.
        EXPECT_FALSE(Store().InstallStatisOperationTable(testsupport::SampleHit("lost")));
        EXPECT_TRUE(Store().SelectStatisOperationTable(100).empty());
        EXPECT_FALSE(Store().DeleteStatisOperationTable("1"));
    }
    // Reads through the store, so with the log on each call adds lines of its own: look at the
    // last log lines before calling this. The limit of 1000 is far above the row counts used here.
    std::vector<std::string> Ids() {
        std::vector<std::string> ids;
        for (const HitStatis& hit : Store().SelectStatisOperationTable(1000)) ids.push_back(hit.id);
        return ids;
    }

    // The order matters: root and config are built from dir, and members are destroyed in reverse,
    // so the environment variable and data root are restored before the folder is removed.
    TempDir dir;
    ScopedDataRoot root{dir.path()};
    ScopedEnv config{"TALLYBOOK_CONFIG", (dir.path() / "tallybook.conf").string()};
};

TEST_F(StatisticDBTest, FirstRunInDebugModeLogsTheOpenSequenceAndWritesAPlainFile) {
    root.EnableLog();
    ASSERT_TRUE(Store().OpenDB());

    // A first open logs four steps in this order: creating the file, running the create statement,
    // finding the table, and success. The assertion on the count guards the indexing below.
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 4u) << root.LogText();
    EXPECT_EQ(lines[0], "ServiceWorkerThread CreateLimitedAccessFileByAdmin err = [0]");
    const std::string prefix = "GetChanelPanelTableStruct : Write DB sql = [";
    ASSERT_EQ(lines[1].rfind(prefix, 0), 0u) << lines[1];
    const std::string rest = lines[1].substr(prefix.size());
    // The elapsed time differs from run to run, so the message is cut at the last "] time = [":
    // the part before must equal the statement, and the rest only has to match a number in
    // brackets.
    const std::string logged = rest.substr(0, rest.rfind("] time = ["));
    EXPECT_EQ(logged, kCreateSql);
    EXPECT_EQ(logged.size(), 284u);
    EXPECT_TRUE(Matches(rest.substr(logged.size()), "] time = [+]")) << rest;
    EXPECT_EQ(lines[2], "StatisOperationTable tableExists");
    EXPECT_EQ(lines[3], "Open DB Success");

    EXPECT_EQ(ReadFileBytes(dbFile()).substr(0, 16), kSqliteHeader);
    // The second table is SQLite's own, created because the id column is declared autoincrement.
    EXPECT_EQ(PlainQuery(dbFile(), "select name from sqlite_master where type='table' order by name;"),
              (std::vector<std::string>{"StatisOperationTable", "sqlite_sequence"}));
}

TEST_F(StatisticDBTest, FirstRunCreatesAProtectedEncryptedFileKeyedWithTheWholePassword) {
    ASSERT_TRUE(Store().OpenDB());
    ASSERT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit("marker-action-7f3a")));
    EXPECT_FALSE(std::filesystem::exists(root.logFolder() / "Tallybook.txt"));

#ifndef _WIN32  // on Windows an access list restricts the file (see the platform tests)
    const auto perms = std::filesystem::status(dbFile()).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::others_all, std::filesystem::perms::none);
#endif
    const std::string bytes = ReadFileBytes(dbFile());
    // 512 bytes is the smallest page SQLite uses. Checking it first keeps the searches below from
    // passing on an empty or cut file.
    ASSERT_GE(bytes.size(), 512u);
    // An unencrypted database begins with SQLite's fixed 16-byte header and holds table names and
    // row texts in the open, so all three have to be missing here.
    EXPECT_NE(bytes.substr(0, 16), kSqliteHeader);
    EXPECT_EQ(bytes.find("marker-action-7f3a"), std::string::npos);
    EXPECT_EQ(bytes.find("StatisOperationTable"), std::string::npos);
    // The store gives up its connection before the test opens the same file with connections of
    // its own.
    zr_StatisticDB::ReleaseInstance();

    // The file is keyed with all 32 bytes of the derived password, zero byte included.
    const std::vector<unsigned char> password = DerivePassword(kSeed, KeyBlock(), IvBlock());
    {
        CppSQLite3DB db;
        db.open(dbFile().string().c_str());
        db.key(password.data(), 32);
        EXPECT_EQ(db.execScalar("select count(*) from StatisOperationTable where action_id='marker-action-7f3a';"), 1);
    }
    CppSQLite3DB cut;
    cut.open(dbFile().string().c_str());
    // Byte 10 of the password is zero, so code treating it as a C string would pass only bytes 0
    // to 9. Setting such a key raises no error by itself; the mismatch shows at the first read, as
    // SQLite's code 26, "not a database".
    cut.key(password.data(), 10);  // the password up to its first zero byte
    try {
        cut.execScalar("select count(*) from StatisOperationTable;");
        ADD_FAILURE() << "a shortened password opened the file";
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.errorCode(), 26);
    }
}

TEST_F(StatisticDBTest, SecondOpenIsSilent) {
    root.EnableLog();
    ASSERT_TRUE(Store().OpenDB());
    const std::string before = root.LogText();
    EXPECT_TRUE(Store().OpenDB());
    // Compares the complete log text, so even one extra line from the second open would fail.
    EXPECT_EQ(root.LogText(), before);
}

TEST_F(StatisticDBTest, ReleaseAndReopenUsesTheExistingKeyedFile) {
    ASSERT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit("first")));
    zr_StatisticDB::ReleaseInstance();
    ASSERT_TRUE(Store().OpenDB());
    ASSERT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit("second")));
    const std::vector<HitStatis> hits = Store().SelectStatisOperationTable(100);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].action_id, "first");
    EXPECT_EQ(hits[1].action_id, "second");
    // The id goes on from the first row, which shows that the file was reopened and not created
    // anew.
    EXPECT_EQ(hits[1].id, "2");
}

TEST_F(StatisticDBTest, ReopenInDebugModeTakesTheExistingFileBranch) {
    root.EnableLog();
    ASSERT_TRUE(Store().OpenDB());
    zr_StatisticDB::ReleaseInstance();
    EXPECT_TRUE(Logged("Unload DB"));
    // The count of lines so far is also the index of the first new one. Reopening logs three lines
    // where a first run logs four, as no file has to be created. The create statement is run again
    // and does nothing, thanks to IF NOT EXISTS.
    const std::size_t before = LogLines().size();
    ASSERT_TRUE(Store().OpenDB());
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), before + 3);
    EXPECT_EQ(lines[before].rfind("GetChanelPanelTableStruct : Write DB sql = [CREATE TABLE IF NOT EXISTS", 0), 0u);
    EXPECT_EQ(lines[before + 2], "Open DB Success");
}

TEST_F(StatisticDBTest, DebugFileIsUnreadableWithoutTheMarker) {
    root.EnableLog();
    ASSERT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit("plain")));
    zr_StatisticDB::ReleaseInstance();
    EXPECT_EQ(PlainQuery(dbFile(), "select action_id from StatisOperationTable;"), std::vector<std::string>{"plain"});

    // From here the store expects a keyed file and meets a plain one. It has to refuse without
    // rewriting it, so the bytes are taken before the attempt and compared after it.
    root.DisableLog();
    const std::string fileBefore = ReadFileBytes(dbFile());
    const std::string logBefore = root.LogText();
    EXPECT_FALSE(Store().OpenDB());
    ExpectTableOperationsRefused();
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole binary file.
    EXPECT_TRUE(ReadFileBytes(dbFile()) == fileBefore) << "the file was changed";
    EXPECT_EQ(root.LogText(), logBefore) << "logging is off without the marker";
}

TEST_F(StatisticDBTest, KeyedFileInDebugModeFailsWithCode26AndTableOperationsReportIt) {
    ASSERT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit("keyed")));
    zr_StatisticDB::ReleaseInstance();
    const std::string fileBefore = ReadFileBytes(dbFile());

    root.EnableLog();
    // The reverse case: the marker turns the key off, so the encrypted bytes are read as a plain
    // database and fail.
    EXPECT_FALSE(Store().OpenDB());
    EXPECT_TRUE(Logged("Open DB err  Err=[26],msg=[UNKNOWN_ERROR[26]: file is encrypted or is not a database]"))
        << root.LogText();
    EXPECT_FALSE(Logged("Open DB Success"));
    ExpectTableOperationsRefused();
    for (const char* line :
         {"InstallStatisOperationTable( HitStatis info ) DB Not Open",
          "SelectStatisOperationTable(int number) DB not open", "DeleteStatisOperationTable( int number ) DB not open"})
        EXPECT_TRUE(Logged(line)) << line;
    EXPECT_TRUE(ReadFileBytes(dbFile()) == fileBefore) << "the file was changed";
}

TEST_F(StatisticDBTest, QuotesAndNonAsciiTextsRoundTrip) {
    HitStatis hit = testsupport::SampleHit("it's");
    hit.number = "''";
    // Put into a statement unescaped, this text would close the value and delete all rows. The row
    // "before" is inserted first so that such a delete would show in the count of 2.
    hit.value = "x'); delete from StatisOperationTable; --";
    hit.uuid = "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";  // CJK and an emoji
    hit.mac = "line\nbreak\ttab";
    hit.version = "%s %d %q";
    hit.channel = "";
    hit.product_name = "Caf\xC3\xA9 \"quoted\"";
    hit.user_id = "'";
    ASSERT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit("before")));
    ASSERT_TRUE(Store().InstallStatisOperationTable(hit));
    const std::vector<HitStatis> hits = Store().SelectStatisOperationTable(100);
    ASSERT_EQ(hits.size(), 2u);
    HitStatis stored = hits[1];
    EXPECT_EQ(stored.id, "2");
    EXPECT_TRUE(Matches(stored.create_time, "####-##-## ##:##:##")) << stored.create_time;
    // The database fills in the id and the time, which the inserted hit leaves empty. Clearing
    // them lets one comparison cover all the other fields.
    stored.id.clear();
    stored.create_time.clear();
    EXPECT_EQ(stored, hit);
}

TEST_F(StatisticDBTest, FieldsOfSeveralMegabytesAreStoredWhole) {
    HitStatis hit = testsupport::SampleHit(std::string(3 * 1024 * 1024, 'a'));
    // In SQL text a quote inside a string is written twice, so 2 MiB of quotes would take 4 MiB
    // there. A buffer sized by the plain length would show up here.
    hit.value = std::string(2 * 1024 * 1024, '\'');
    ASSERT_TRUE(Store().InstallStatisOperationTable(hit));
    const std::vector<HitStatis> hits = Store().SelectStatisOperationTable(1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].action_id, hit.action_id);
    EXPECT_EQ(hits[0].value, hit.value);
}

TEST_F(StatisticDBTest, SelectReturnsTheOldestRowsFirst) {
    // Each row's action names its insertion order.
    for (int i = 1; i <= 150; ++i)
        ASSERT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit(std::to_string(i))));
    // The select carries a limit but no "order by", so this pins the order callers get: of 150
    // rows, ids 1 to 100.
    const std::vector<HitStatis> hits = Store().SelectStatisOperationTable(100);
    ASSERT_EQ(hits.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(hits[i].id, std::to_string(i + 1));
        EXPECT_EQ(hits[i].action_id, std::to_string(i + 1));
    }
}

TEST_F(StatisticDBTest, EmptySelectStillRunsItsLoop) {
    root.EnableLog();
    EXPECT_TRUE(Store().SelectStatisOperationTable(100).empty());
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    // Counted from the end, because the select opens the store first and that adds lines before
    // these three.
    EXPECT_EQ(lines[lines.size() - 3],
              "SelectStatisOperationTable( int number ) SQL = [select * from StatisOperationTable limit 100;]");
    EXPECT_EQ(lines[lines.size() - 2], "SelectStatisOperationTable ( int number )  while begin");
    EXPECT_EQ(lines[lines.size() - 1], "SelectStatisOperationTable ( int number )  while end");
}

TEST_F(StatisticDBTest, NullColumnsLeaveFieldsEmpty) {
    ASSERT_TRUE(Store().OpenDB());
    // Raw SQL is used to get real NULLs: action_id is set to NULL, and the columns not named,
    // apart from id and create_time, are NULL too. The returned 1 is the number of rows changed.
    ASSERT_EQ(Store().ExecuteDML("insert into StatisOperationTable(action_id, user_id) values(NULL, 'u');"), 1);
    const std::vector<HitStatis> hits = Store().SelectStatisOperationTable(100);
    ASSERT_EQ(hits.size(), 1u);
    HitStatis expected;
    expected.id = "1";
    expected.create_time = hits[0].create_time;
    expected.user_id = "u";
    EXPECT_EQ(hits[0], expected);
}

TEST_F(StatisticDBTest, IdsOnlyGrowAfterDeletes) {
    for (const char* a : {"a", "b", "c"}) ASSERT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit(a)));
    // Deletes the highest id on purpose. A plain SQLite rowid would give 3 out again;
    // autoincrement remembers the highest id used, so the next row gets 4 and an id never comes to
    // mean another row.
    ASSERT_TRUE(Store().DeleteStatisOperationTable("3"));
    ASSERT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit("d")));
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "4"}));
}

TEST_F(StatisticDBTest, DeleteRemovesExactlyTheListedIds) {
    root.EnableLog();
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit(std::to_string(i))));
    EXPECT_TRUE(Store().DeleteStatisOperationTable("3,5,7"));
    EXPECT_TRUE(Logged("DeleteStatisOperationTable SQL = [delete from StatisOperationTable  WHERE id in (3,5,7);]"));
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "4", "6", "8"}));
    // The list is well formed, but 3 is already gone and 100 and 200 never existed. False thus
    // also covers a delete that removes nothing.
    EXPECT_FALSE(Store().DeleteStatisOperationTable("3,100,200"));
    EXPECT_EQ(Ids().size(), 5u);
}

TEST_F(StatisticDBTest, DeleteRefusesAnythingButAnIdList) {
    root.EnableLog();
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit(std::to_string(i))));
    // Only digits separated by single commas pass: blanks, signs, and empty items are refused. The
    // last case has an embedded zero byte and needs its length of 3; its literal is split because
    // "\02" would be read as one octal escape.
    for (const std::string& ids : {std::string(), std::string("1 OR 1=1"), std::string("1) or (1=1"),
                                   std::string("1);delete from StatisOperationTable;--"), std::string(",1"),
                                   std::string("1,"), std::string("1,,2"), std::string(" 1"), std::string("1, 2"),
                                   std::string("-1"), std::string("1.0"), std::string("0x1"), std::string("id"),
                                   std::string("1\0"
                                               "2",
                                               3)}) {
        EXPECT_FALSE(Store().DeleteStatisOperationTable(ids)) << ids;
    }
    // No delete statement was logged, so the lists were turned down before any SQL ran.
    EXPECT_FALSE(LoggedPrefix("DeleteStatisOperationTable SQL")) << root.LogText();
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(StatisticDBTest, ExecuteLogsStatementsAndFailures) {
    root.EnableLog();
    ASSERT_TRUE(Store().OpenDB());
    const std::size_t before = LogLines().size();
    EXPECT_EQ(Store().ExecuteDML(""), 0);
    EXPECT_EQ(Store().ExecuteQuery(""), nullptr);
    EXPECT_EQ(LogLines().size(), before) << "empty texts run nothing and log nothing";

    // A failed statement returns 0, the same as one that changes no rows, and its last log line is
    // the usual write line.
    EXPECT_EQ(Store().ExecuteDML("insert into nosuch values(1);"), 0);
    EXPECT_TRUE(Matches(LogLines().back(),
                        "GetChanelPanelTableStruct : Write DB sql = [insert into nosuch values(1);] time = [+]"))
        << LogLines().back();
    EXPECT_EQ(Store().ExecuteQuery("select * from nosuch;"), nullptr);
    EXPECT_EQ(LogLines().back(),
              "ExecuteQuery fail sql=[select * from nosuch;],err=[1],msg=[SQLITE_ERROR[1]: no such table: nosuch]");

    // The returned query already stands on its first row, so a field can be read without stepping.
    auto query = Store().ExecuteQuery("select count(*) as c from StatisOperationTable;");
    ASSERT_NE(query, nullptr);
    EXPECT_STREQ(query->fieldValue("c"), "0");
}

// A damaged later page makes a step after the first rows fail: the rows read so far are kept.
TEST_F(StatisticDBTest, StepErrorAfterSomeRowsReturnsTheRowsReadSoFar) {
    root.EnableLog();
    for (int i = 1; i <= 40; ++i) {
        HitStatis hit = testsupport::SampleHit(std::to_string(i));
        hit.value = std::string(600, 'v');
        ASSERT_TRUE(Store().InstallStatisOperationTable(hit));
    }
    // Closes the store before the file is edited, so that the next select opens it again and reads
    // the damaged page from disk. The log stays on, so the file is plain.
    zr_StatisticDB::ReleaseInstance();

    std::string bytes = ReadFileBytes(dbFile());
    const std::size_t pageSize = 4096;
    ASSERT_EQ(bytes.size() % pageSize, 0u);
    // 40 values of 600 bytes make 24000 bytes, more than five pages of 4096. The rows are thus
    // spread over several pages, and damaging the last leaves earlier ones readable.
    ASSERT_GE(bytes.size() / pageSize, 6u);
    // The last page holds the newest rows; make it an invalid page.
    bytes.replace(bytes.size() - pageSize, pageSize, std::string(pageSize, '\xFF'));
    WriteFileBytes(dbFile(), bytes);

    const std::vector<HitStatis> hits = Store().SelectStatisOperationTable(100);
    // Both bounds are needed: some rows must arrive and some must be missing, or the failure did
    // not happen in the middle of reading. The ids must run from 1 without a gap.
    ASSERT_FALSE(hits.empty());
    ASSERT_LT(hits.size(), 40u);
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].id, std::to_string(i + 1));
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "ExecuteQuery fail sql=[select * from StatisOperationTable limit 100;],err=[11],msg=[SQLITE_CORRUPT[11]: "
              "database disk image is malformed]");
    EXPECT_EQ(lines.back(), "SelectStatisOperationTable ( int number )  while end");
}

TEST_F(StatisticDBTest, InsertsFromTwoThreadsAllArrive) {
    ASSERT_TRUE(Store().OpenDB());
    // Each success adds 1 to a count local to the thread. The totals are read only after both
    // joins, so they need no lock.
    auto insert = [](const std::string& who) {
        int stored = 0;
        for (int i = 0; i < 25; ++i)
            stored += zr_StatisticDB::GetInstance()->InstallStatisOperationTable(testsupport::SampleHit(who));
        return stored;
    };
    int first = 0;
    int second = 0;
    std::thread a([&] { first = insert("a"); });
    std::thread b([&] { second = insert("b"); });
    a.join();
    b.join();
    EXPECT_EQ(first, 25);
    EXPECT_EQ(second, 25);
    EXPECT_EQ(Ids().size(), 50u);
}

// Writers of the store take turns by its lock file: a write waits while another holder has the
// turn and goes through once it is let go; reading needs no turn.
TEST_F(StatisticDBTest, AWriteWaitsForTheTurnAndGoesThroughWhenItIsLetGo) {
    ASSERT_TRUE(Store().OpenDB());
    const std::filesystem::path lockFile = root.dataFolder() / "Zodirir_ivu.db-lock";
    ASSERT_TRUE(std::filesystem::is_regular_file(lockFile)) << "the open took no turn";
    platform::ExclusiveFileLock other;  // another writer's turn, as another process would hold it
    ASSERT_EQ(other.Acquire(lockFile.wstring(), 0), platform::FileLockResult::Held);

    // Atomic because it is read while the writer may still run; `stored` can be a plain bool as it
    // is read only after the join.
    std::atomic<bool> done{false};
    bool stored = false;
    std::thread writer([&] {
        stored = Store().InstallStatisOperationTable(testsupport::SampleHit("waited"));
        done = true;
    });
    // Gives the writer time to reach the lock, so that the check below finds it waiting. The
    // store's own wait has to be longer than this pause, or the insert would not succeed later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the write did not wait for the turn";
    other.Release();
    writer.join();
    EXPECT_TRUE(stored);
    EXPECT_EQ(Ids().size(), 1u);
}

// Something planted at the lock file's name is left alone; writes then meet the database's own
// locking, and the refusal is logged once.
TEST_F(StatisticDBTest, APlantedLockFileIsLeftAloneAndWritesGoOn) {
    root.EnableLog();
    // The store has not been opened yet, so the data folder may not exist; the lock name has to be
    // taken before the first open.
    std::filesystem::create_directories(root.dataFolder());
    const std::filesystem::path target = dir.path() / "elsewhere";
    const std::filesystem::path lockFile = root.dataFolder() / "Zodirir_ivu.db-lock";
#ifdef _WIN32
    // Wine makes no symbolic links: a folder stands at the name instead.
    std::filesystem::create_directories(lockFile);
#else
    // The link points at a name that does not exist. Creating the lock file through it would make
    // that target appear, which the check on `target` below detects.
    std::filesystem::create_symlink(target, lockFile);
#endif

    ASSERT_TRUE(Store().OpenDB());
    EXPECT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit("a")));
    EXPECT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit("b")));
    EXPECT_EQ(Ids().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
#ifdef _WIN32
    EXPECT_TRUE(std::filesystem::is_directory(lockFile));
#else
    EXPECT_TRUE(std::filesystem::is_symlink(lockFile));
#endif
    // The open and both inserts each want a turn, yet the refusal may appear only once.
    int refusals = 0;
    for (const std::string& line : LogLines())
        refusals +=
            line == "Store lock file refused: not a plain file of ours, writes wait on the database's own locking";
    EXPECT_EQ(refusals, 1);
}

TEST_F(StatisticDBTest, UnloadedStoreRefusesWork) {
    ASSERT_TRUE(Store().OpenDB());
    // Unloading is final for this instance: it does not open again on demand, and only
    // ReleaseInstance lets a later GetInstance start afresh.
    Store().UnloadDB();
    EXPECT_FALSE(Store().OpenDB());
    EXPECT_EQ(Store().ExecuteDML("delete from StatisOperationTable;"), 0);
    EXPECT_EQ(Store().ExecuteQuery("select 1;"), nullptr);
}

TEST_F(StatisticDBTest, DebugModeNeedsNoSettings) {
    std::filesystem::remove(settingsPath());
    root.EnableLog();
    ASSERT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit("debug")));
    // The broken settings are still reported, although the plain file needs no password and the
    // insert succeeds.
    EXPECT_TRUE(Logged("Installation settings error: settings file " + settingsPath().string() +
                       " cannot be read: no such file"))
        << root.LogText();
    EXPECT_EQ(Store().SelectStatisOperationTable(100).size(), 1u);
}

TEST_F(StatisticDBTest, BrokenSettingsKeepTheKeyedStoreClosed) {
    const std::string path = settingsPath().string();
    // The reader's own refusals, and no file at all (empty text).
    std::vector<BrokenSettings> cases = BrokenPasswordSettings(path);
    cases.push_back({"", "settings file " + path + " cannot be read: no such file"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Removing the file first gives the case with empty text no file at all, instead of the
        // one left by the case before it.
        std::filesystem::remove(settingsPath());
        if (!c.text.empty()) WriteFileBytes(settingsPath(), c.text);
        root.DisableLog();
        EXPECT_FALSE(Store().OpenDB());
        // The password is read before the database file is created, so a failure leaves no empty
        // or unkeyed file behind.
        EXPECT_FALSE(std::filesystem::exists(dbFile())) << "nothing is created without a password";

        // The marker turns the log on (and the key off): the log names the fault.
        root.EnableLog();
        // The same instance opens now, so the failed attempt above has not locked it out.
        EXPECT_TRUE(Store().OpenDB());
        EXPECT_TRUE(Logged("Installation settings error: " + c.error)) << root.LogText();
        zr_StatisticDB::ReleaseInstance();
        // The next round checks that no database file exists, so this round's plain file has to
        // go, after the release has closed it.
        std::filesystem::remove(dbFile());
    }
}

TEST_F(StatisticDBTest, TableOperationsReportABrokenInstallation) {
    std::filesystem::remove(settingsPath());
    ExpectTableOperationsRefused();
    // Repaired settings are picked up by the next attempt.
    WriteFileBytes(settingsPath(), SettingsText());
    // No release is needed in between: settings are read again at each attempt until one succeeds.
    EXPECT_TRUE(Store().InstallStatisOperationTable(testsupport::SampleHit("x")));
}

}  // namespace
