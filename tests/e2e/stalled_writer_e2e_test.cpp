// A writer stopped inside its commit (SIGSTOP) holds the store's turn and its write lock for as
// long as it stays stopped. A run meanwhile waits on the store once, within the run's one budget
// for store work, then gives up: it opens the store no second time for the upload, and ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "files/DataFolders.h"
#include "platform/FileLock.h"
#include "platform/TextCodec.h"
#include "store/StoreFiles.h"
#include "store/zr_StatisticDB.h"
#include "support/RunBound.h"
#include "support/RunFixture.h"

namespace e2e {
namespace {

// A child process that takes the store's turn as a run does, begins a transaction that holds the
// database's write lock, inserts one row and stops itself before its commit. Continued, it
// commits and ends; a test that fails first leaves it killed.
class StalledWriter {
public:
    explicit StalledWriter(const std::string& store) {
        pid_ = fork();
        if (pid_ != 0) return;
        platform::ExclusiveFileLock turn;
        if (turn.Acquire(DataFolderPath() + kStoreFileName + kStoreLockSuffix, 0) != platform::FileLockResult::Held)
            _exit(2);
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(3);
        if (sqlite3_exec(db, "BEGIN EXCLUSIVE; insert into StatisOperationTable(action_id) values('stalled');", nullptr,
                         nullptr, nullptr) != SQLITE_OK)
            _exit(4);
        raise(SIGSTOP);
        _exit(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 5);
    }
    ~StalledWriter() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    StalledWriter(const StalledWriter&) = delete;
    StalledWriter& operator=(const StalledWriter&) = delete;

    // True once the child has stopped itself inside its transaction.
    bool Stopped() const {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    }
    // Continues the child and answers its exit code once it ended (-1 if it did not end normally).
    int Finish() {
        kill(pid_, SIGCONT);
        const int status = testsupport::ReapWithin(pid_, std::chrono::seconds(60));
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

using StalledWriterRun = RunFixture;

TEST_F(StalledWriterRun, WaitsOnceWithinTheRunsBudgetAndEnds) {
    root.EnableLog();                    // a plain store, so that the stalled writer can be plain SQLite
    ASSERT_EQ(Run(kSampleArgument), 0);  // the store and its table, the hit uploaded
    const std::size_t requests = server.Requests().size();
    const std::string store = platform::WideToSqlitePath(DataFolderPath() + kStoreFileName);

    StalledWriter writer(store);
    ASSERT_TRUE(writer.Stopped()) << "the writer did not reach its commit";
    testsupport::ChildProcess run = Start("-start|18|C01|3f2a9c|7.2.0|demo|user_id");
    // One budget for the run's store work, and the rest of a run's bound beside it; before, each
    // open and each statement waited anew, some four and a half minutes in all.
    const std::optional<int> status =
        run.WaitFor(std::chrono::milliseconds(zr_StatisticDB::kRunBudgetMs) + testsupport::kBoundedRunLimit);
    ASSERT_TRUE(status) << "the run still waited on the stalled writer past its budget and a generous margin";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(server.Requests().size(), requests) << "nothing could be selected, so nothing is sent";
    const auto messages = LogMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Open DB not tried again: the store was held past the run's time for it"),
              messages.end())
        << "the upload opened the store a second time";

    ASSERT_EQ(writer.Finish(), 0) << "the stalled writer could not commit once continued";
    const auto hits = StoredHits();
    ASSERT_EQ(hits.size(), 1u) << "the stalled writer's row only: the run's hit found the store held throughout";
    EXPECT_EQ(hits[0].action_id, "stalled");
}

}  // namespace
}  // namespace e2e
