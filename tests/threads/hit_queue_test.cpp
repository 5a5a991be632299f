// The hit queue holder and its push thread against the real statistics store (debug mode,
// so the log is on and the database plain).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hit/HitStatis.h"
#include "store/zr_StatisticDB.h"
#include "support/Eventually.h"
#include "support/SampleHit.h"
#include "support/TempDir.h"
#include "threads/CHitQueue.h"
#include "threads/CHitQueueTestPeer.h"

namespace {

// Count compares whole messages, so the leading and the repeated spaces here are part of the
// match.
const char* const kNotOpenLine = " CHITStatisticThread::Run( void )    DB was not open";
const char* const kSuccessLine = "zr_StatisticDB::GetInstance()->InstallStatisOperationTable Success";
const char* const kFailLine = "zr_StatisticDB::GetInstance()->InstallStatisOperationTable Fail";

using testsupport::Eventually;

// Gives each test a fresh data root with the log switched on. The store and the process-wide
// holder outlive a single test unless released, so the destructor releases both.
class HitQueueTest : public ::testing::Test {
protected:
    HitQueueTest() : root_(dir_.path()) { root_.EnableLog(); }
    // This body runs before the members are destroyed, so both instances go while the environment
    // still points at the test's folder and that folder still exists.
    ~HitQueueTest() override {
        CHitQueue::ReleaseInstance();
        zr_StatisticDB::ReleaseInstance();
    }

    // The log's messages, one per entry, without their time stamps.
    std::vector<std::string> LogMessages() const { return root_.LogMessages(); }
    int Count(const std::string& message) const {
        int n = 0;
        // The comparison adds 0 or 1. The log file is read anew on each call, so Eventually can
        // poll this while the worker writes.
        for (const auto& m : LogMessages()) n += m == message;
        return n;
    }
    int CountStarting(const std::string& prefix) const {
        int n = 0;
        // rfind with position 0 tries only the start of the text, which makes it a prefix test.
        for (const auto& m : LogMessages()) n += m.rfind(prefix, 0) == 0;
        return n;
    }
    // Position of the first entry equal to `message`, or -1.
    int IndexOf(const std::string& message) const {
        // One snapshot serves the whole search, so the position is not disturbed by lines added
        // meanwhile.
        const auto messages = LogMessages();
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i] == message) return static_cast<int>(i);
        return -1;
    }

    std::string DatabasePath() const { return (root_.dataFolder() / "Zodirir_ivu.db").string(); }

    // Rows of the plain database as "action_id/number", read with a separate connection.
    std::vector<std::string> StoredRows() const {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        // Read-only, so a missing database is not created and simply gives no rows.
        if (sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            // Waits up to 10 s for a lock held by the store's own connection instead of failing at
            // once.
            sqlite3_busy_timeout(db, 10000);
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT action_id, number FROM StatisOperationTable ORDER BY id", -1, &stmt,
                                   nullptr) == SQLITE_OK) {
                while (sqlite3_step(stmt) == SQLITE_ROW)
                    rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + "/" +
                                   reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
            }
            // The statement has to be finalized before the close, which refuses a connection with
            // open statements. Finalizing null does nothing, so a failed prepare needs no case of
            // its own.
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return rows;
    }

    // Returns void because ASSERT_EQ needs it; a failed assertion leaves this function but not the
    // calling test.
    void Execute(const char* sql) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // dir_ must stay declared before root_, which is built from its path. On destruction the order
    // turns round: the variable is restored first, then the folder is removed.
    testsupport::TempDir dir_;
    testsupport::ScopedDataRoot root_;
};

TEST_F(HitQueueTest, GetDataAnswersACopyWithoutIdAndCreateTimeAndTakesTheOldestHit) {
    CHitQueue queue;
    // id and create_time are filled in so that the comparison below can show them being blanked
    // while the other fields come back as queued.
    HitStatis first = testsupport::SampleHit("a1", "n1");
    first.id = "17";
    first.create_time = "2024-01-02 03:04:05";
    CHitQueueTestPeer::QueueHit(queue, first);
    CHitQueueTestPeer::QueueHit(queue, testsupport::SampleHit("a2", "n2"));

    HitStatis expected = first;
    expected.id.clear();
    expected.create_time.clear();
    EXPECT_EQ(queue.GetData(), expected);
    EXPECT_EQ(CHitQueueTestPeer::PendingHits(queue), 1u);
    EXPECT_EQ(Count("GetData() Write to DB action_id = [a1],number = [n1] "), 1);
    EXPECT_EQ(queue.GetData().action_id, "a2");
    EXPECT_FALSE(queue.HasPendingHits());

    // On an empty queue: an empty record, nothing logged.
    const size_t entries = LogMessages().size();
    EXPECT_EQ(queue.GetData(), HitStatis{});
    EXPECT_EQ(LogMessages().size(), entries);
}

TEST_F(HitQueueTest, DestroyingAHolderWhoseWorkerNeverStartedReleasesTheStoreOnly) {
    ASSERT_TRUE(zr_StatisticDB::GetInstance()->OpenDB());
    // One row goes straight into the store and another hit only into the queue, so the rows read
    // after the release show which of the two reached the database.
    ASSERT_TRUE(zr_StatisticDB::GetInstance()->InstallStatisOperationTable(testsupport::SampleHit("kept", "1")));
    CHitQueue* holder = CHitQueue::GetInstance();
    EXPECT_EQ(CHitQueue::GetInstance(), holder);
    CHitQueueTestPeer::QueueHit(*holder, testsupport::SampleHit("queued", "2"));
    EXPECT_EQ(Count("Open DB Success"), 1);
    EXPECT_EQ(Count("Unload DB"), 0);

    CHitQueue::ReleaseInstance();
    EXPECT_FALSE(CHitQueueTestPeer::HasInstance());
    EXPECT_EQ(Count("Unload DB"), 1);
    EXPECT_EQ(CountStarting("CPushDB"), 0) << "the idle worker logs nothing";
    EXPECT_EQ(StoredRows(), std::vector<std::string>{"kept/1"}) << "no row deleted, the queued hit not stored";

    // The store instance is new: opening it runs the whole open sequence again.
    ASSERT_TRUE(zr_StatisticDB::GetInstance()->OpenDB());
    EXPECT_EQ(Count("Open DB Success"), 2);
    CHitQueue::ReleaseInstance();  // nothing happens without an instance
    EXPECT_EQ(Count("Unload DB"), 1);
}

TEST_F(HitQueueTest, StartedWorkerInsertsQueuedHitsOldestFirstAndLogsEach) {
    CHitQueue* holder = CHitQueue::GetInstance();
    // All three hits are queued before the worker starts, which makes the expected order of the
    // log certain.
    for (const char* n : {"1", "2", "3"})
        CHitQueueTestPeer::QueueHit(*holder, testsupport::SampleHit(std::string("a") + n, n));
    ASSERT_TRUE(CHitQueueTestPeer::Worker(*holder).Start());
    // The success line follows its insert, so the third one means that all three rows can be read.
    ASSERT_TRUE(Eventually([&] { return Count(kSuccessLine) == 3; }));
    EXPECT_FALSE(holder->HasPendingHits());
    EXPECT_TRUE(CHitQueueTestPeer::Worker(*holder).IsRunning()) << "an empty queue is polled";

    EXPECT_EQ(StoredRows(), (std::vector<std::string>{"a1/1", "a2/2", "a3/3"}));
    std::vector<std::string> worker;
    // Drops the store's other lines, such as "Open DB Success". What remains must alternate
    // strictly: each hit is taken and stored before the next one is taken.
    for (const auto& m : LogMessages())
        if (m.rfind("GetData()", 0) == 0 || m == kSuccessLine || m.rfind("CPushDB", 0) == 0) worker.push_back(m);
    EXPECT_EQ(worker, (std::vector<std::string>{
                          "CPushDB Thread Start",
                          "GetData() Write to DB action_id = [a1],number = [1] ",
                          kSuccessLine,
                          "GetData() Write to DB action_id = [a2],number = [2] ",
                          kSuccessLine,
                          "GetData() Write to DB action_id = [a3],number = [3] ",
                          kSuccessLine,
                      }));

    EXPECT_TRUE(CHitQueueTestPeer::Worker(*holder).Stop());
    // Counted without waiting: the worker's last line must be in the log by the time Stop returns.
    EXPECT_EQ(Count("CPushDB Thread Finish"), 1);
}

TEST_F(HitQueueTest, StopWithinTheFirst30MsEndsTheWorkerWithoutALogLine) {
    // Only an attempt whose stop request came within 25 ms of the call to Start shows the
    // case; a slower attempt (a busy machine) is cleaned up and repeated.
    using Clock = std::chrono::steady_clock;
    bool shown = false;
    for (int attempt = 0; attempt < 50 && !shown; ++attempt) {
        const size_t entries = LogMessages().size();
        // A local holder, so that any process-wide instance seen below can only come from the
        // worker.
        CHitQueue holder;
        const auto before = Clock::now();
        ASSERT_TRUE(CHitQueueTestPeer::Worker(holder).Start());
        // The clock is read after Start returns and before Stop is called. The limit of 25 ms
        // stays 5 ms below the 30 in the test's name.
        const bool inTime = Clock::now() - before < std::chrono::milliseconds(25);
        CHitQueueTestPeer::Worker(holder).Stop();
        if (inTime) {
            shown = true;
            EXPECT_FALSE(CHitQueueTestPeer::Worker(holder).IsRunning());
            EXPECT_EQ(LogMessages().size(), entries) << "the worker logged something";
            EXPECT_FALSE(CHitQueueTestPeer::HasInstance()) << "the worker reached its first pass";
        }
        // In a slow attempt the worker may have made the process-wide holder. It has to go, or the
        // HasInstance check of the next attempt would fail.
        CHitQueue::ReleaseInstance();
    }
    // Without this, 50 slow attempts would pass without having checked anything.
    EXPECT_TRUE(shown) << "no attempt stopped the worker within 25 ms";
}

TEST_F(HitQueueTest, WorkerMakesTheProcessWideHolderWhenThereIsNone) {
    CHitQueue local;
    // Holds only because the fixture of the test before released its instance; the local holder
    // does not count as one.
    ASSERT_FALSE(CHitQueueTestPeer::HasInstance());
    ASSERT_TRUE(CHitQueueTestPeer::Worker(local).Start());
    EXPECT_TRUE(Eventually([] { return CHitQueueTestPeer::HasInstance(); }));
    CHitQueueTestPeer::Worker(local).Stop();
}

TEST_F(HitQueueTest, DatabaseThatCannotBeOpenedKeepsTheHitsQueuedAndRepeatsTheLine) {
    // WriteFileBytes does not create folders, so the data folder has to exist before the fake
    // database is written.
    std::filesystem::create_directories(root_.dataFolder());
    testsupport::WriteFileBytes(DatabasePath(), std::string(4096, 'x'));  // not a database
    CHitQueue* holder = CHitQueue::GetInstance();
    CHitQueueTestPeer::QueueHit(*holder, testsupport::SampleHit("a1", "1"));
    CHitQueueTestPeer::QueueHit(*holder, testsupport::SampleHit("a2", "2"));
    ASSERT_TRUE(CHitQueueTestPeer::Worker(*holder).Start());
    // Three lines show that the worker keeps trying. The test uses >= because more lines can
    // arrive between two polls.
    EXPECT_TRUE(Eventually([&] { return Count(kNotOpenLine) >= 3; }));
    EXPECT_TRUE(CHitQueueTestPeer::Worker(*holder).Stop());
    // Both hits are still there, and no GetData() line was logged: the worker takes nothing from
    // the queue while the database is closed.
    EXPECT_EQ(CHitQueueTestPeer::PendingHits(*holder), 2u);
    EXPECT_EQ(CountStarting("GetData()"), 0);
    EXPECT_EQ(Count("CPushDB Thread Finish"), 1);
}

TEST_F(HitQueueTest, FailedInsertDropsTheHitAndGoesOn) {
    CHitQueue* holder = CHitQueue::GetInstance();
    ASSERT_TRUE(zr_StatisticDB::GetInstance()->OpenDB());
    // The table is dropped through a second connection after the store has opened the database, so
    // the worker passes the open check and fails only at the insert.
    Execute("DROP TABLE StatisOperationTable;");
    CHitQueueTestPeer::QueueHit(*holder, testsupport::SampleHit("lost", "1"));
    ASSERT_TRUE(CHitQueueTestPeer::Worker(*holder).Start());
    ASSERT_TRUE(Eventually([&] { return Count(kFailLine) == 1; }));
    EXPECT_FALSE(holder->HasPendingHits());

    // Puts the table back while the worker runs, so the next hit can be stored without a restart.
    Execute(
        "CREATE TABLE StatisOperationTable(id integer primary key autoincrement, create_time, action_id text,"
        "number text,value text,uuid text,mac text,version text,channel text,product_name text,user_id text);");
    CHitQueueTestPeer::QueueHit(*holder, testsupport::SampleHit("next", "2"));
    ASSERT_TRUE(Eventually([&] { return Count(kSuccessLine) == 1; }));
    CHitQueueTestPeer::Worker(*holder).Stop();
    // Only the second hit has a row, so the failed one was neither kept nor tried again.
    EXPECT_EQ(StoredRows(), std::vector<std::string>{"next/2"});
}

TEST_F(HitQueueTest, ReleasingTheHolderStopsAStartedWorkerBeforeTheStoreGoes) {
    std::filesystem::create_directories(root_.dataFolder());
    testsupport::WriteFileBytes(DatabasePath(), std::string(4096, 'x'));
    CHitQueue* holder = CHitQueue::GetInstance();
    CHitQueueTestPeer::QueueHit(*holder, testsupport::SampleHit("a1", "1"));
    ASSERT_TRUE(CHitQueueTestPeer::Worker(*holder).Start());
    // Makes sure the worker is inside its loop before the release, so that the release has to stop
    // a busy worker.
    ASSERT_TRUE(Eventually([&] { return Count(kNotOpenLine) >= 1; }));

    CHitQueue::ReleaseInstance();
    // A pass of the worker can create the process-wide holder, as
    // WorkerMakesTheProcessWideHolderWhenThereIsNone shows, so one still running after the release
    // would bring it back.
    EXPECT_FALSE(CHitQueueTestPeer::HasInstance()) << "the stopping worker made no new holder";
    const int finish = IndexOf("CPushDB Thread Finish");
    const int unload = IndexOf("Unload DB");
    // IndexOf answers -1 for a missing line, and -1 would pass the order check below, so both
    // positions are checked first.
    ASSERT_GE(finish, 0);
    ASSERT_GE(unload, 0);
    EXPECT_LT(finish, unload);
    EXPECT_EQ(Count("CPushDB Thread Finish"), 1);
}

}  // namespace
