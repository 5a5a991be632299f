/*
 * Starts many real Tallybook processes at once and checks that the hits survive the crowd. Each
 * process gets its own action id, so afterwards the ids in the lines the server received can be
 * set against the ids still in the store. The first test expects an exact split between the two;
 * the second kills about half the processes midway and asks only that the database is intact and
 * finished runs left a trace.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "store/CppSQLite3Query.h"
#include "store/zr_StatisticDB.h"
#include "support/RunFixture.h"

namespace e2e {
namespace {

// The action id is the second field, which is what CountActions reads back at index 1, so a hit
// can be traced to the process that made it.
std::string Argument(int i) { return "-start|act" + std::to_string(i) + "|C01|3f2a9c|7.2.0|demo|user_id"; }

// How often each action id appears among the given hit lines.
std::map<std::string, int> CountActions(const std::vector<std::string>& lines) {
    std::map<std::string, int> counts;
    for (const std::string& line : lines) ++counts[LineFields(line).at(1)];
    return counts;
}

using ManyProcesses = RunFixture;

TEST_F(ManyProcesses, FiftyAtOnceLoseAndDuplicateNothing) {
    // Holding each reply for 150 ms keeps requests open longer, so more of the fifty processes
    // overlap.
    server.SetReply(testsupport::HttpReply::Delayed("success", std::chrono::milliseconds(150)));
    constexpr int kProcesses = 50;
    std::vector<testsupport::ChildProcess> children;
    for (int i = 0; i < kProcesses; ++i) children.push_back(Start(Argument(i)));
    // All processes must have ended before the uploads and the store are read, or a hit could
    // still be moving from one to the other.
    for (auto& child : children) EXPECT_EQ(child.Wait(), 0);

    // Every accepted request was answered "success", so its rows must be gone; everything
    // else must still be stored. Each hit appears exactly once across the two.
    const auto uploaded = CountActions(UploadedLines());
    std::map<std::string, int> stored;
    for (const HitStatis& hit : StoredHits()) ++stored[hit.action_id];
    for (int i = 0; i < kProcesses; ++i) {
        const std::string action = "act" + std::to_string(i);
        // The maps are looked up with count first because at() throws for an id that is missing,
        // and each id is expected in just one of them.
        const int seen =
            (uploaded.count(action) ? uploaded.at(action) : 0) + (stored.count(action) ? stored.at(action) : 0);
        EXPECT_EQ(seen, 1) << action;
    }
    // The loop above sees only act0 to act49. The two sizes together also catch an id outside that
    // range, which would make the sum 51.
    EXPECT_EQ(uploaded.size() + stored.size(), static_cast<size_t>(kProcesses));
    EXPECT_FALSE(server.Requests().empty());
}

TEST_F(ManyProcesses, KilledRunsLeaveAConsistentStoreAndLoseNoCommittedHit) {
    server.SetReply(testsupport::HttpReply::Delayed("success", std::chrono::milliseconds(20)));
    // A fixed seed repeats the same draws in each run, though process timing still varies.
    std::mt19937 random(12345);
    std::set<std::string> finished;  // runs that ended normally: their insert had committed
    std::set<std::string> started;
    int next = 0;
    for (int round = 0; round < 6; ++round) {
        std::vector<std::pair<std::string, testsupport::ChildProcess>> children;
        // The counter runs on across rounds, so the 6 rounds of 8 use act0 to act47 and no id is
        // started twice.
        for (int i = 0; i < 8; ++i, ++next) {
            const std::string action = "act" + std::to_string(next);
            started.insert(action);
            children.emplace_back(action, Start(Argument(next)));
        }
        std::uniform_int_distribution<int> delay(0, 250);
        for (auto& [action, child] : children) {
            if (random() % 2 == 0) {
                // The pause of 0 to 250 ms spreads the kills over different stages of a run.
                // Children later in the list have also had the earlier waits to get on.
                std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
                child.Kill();
            } else if (child.Wait() == 0) {
                finished.insert(action);
            }
        }
    }

    // The store still opens with its key and is consistent.
    auto* store = zr_StatisticDB::GetInstance();
    ASSERT_TRUE(store->OpenDB());
    auto check = store->ExecuteQuery("PRAGMA integrity_check;");
    ASSERT_NE(check, nullptr);
    EXPECT_STREQ(check->fieldValue("integrity_check"), "ok");
    // The query result is dropped before the store instance it came from is released.
    check.reset();
    zr_StatisticDB::ReleaseInstance();

    const auto uploaded = CountActions(UploadedLines());
    std::set<std::string> present;
    for (const HitStatis& hit : StoredHits()) present.insert(hit.action_id);
    // Counts are ignored here: a run killed between its upload and the removal of its row leaves
    // the hit in both places.
    for (const auto& [action, count] : uploaded) present.insert(action);
    for (const std::string& action : finished) EXPECT_TRUE(present.count(action)) << action << " was lost";
    for (const std::string& action : present) EXPECT_TRUE(started.count(action)) << action << " is unknown";
    // Without one finished run the loss check above would pass with nothing to check.
    EXPECT_FALSE(finished.empty());
}

}  // namespace
}  // namespace e2e
