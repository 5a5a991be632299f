// The writer thread: documents from many threads are committed in groups on a real SQLite
// store, each sender told once; what is queued at Stop is still committed; a store that fails
// answers Failed to every document of the group.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "collector/serve/GroupCommitter.h"
#include "support/TempDir.h"

namespace collector {
namespace {

// Submits one-hit documents built here to a GroupCommitter and counts the results that come back
// through callbacks into a shared Answers. The digest alone decides whether two documents are the
// same one. Callbacks may run on the writer thread, so counts are read only after WaitFor or Stop
// has returned. Each test declares its Answers before the committer, because the callbacks keep a
// pointer to it and must not outlive it.
std::shared_ptr<const IncomingDocument> Document(const std::string& digest) {
    auto document = std::make_shared<IncomingDocument>();
    document->digest = digest;
    document->receivedAt = static_cast<std::int64_t>(std::time(nullptr));
    HitRecord hit;
    hit.split = true;
    hit.fields = {"2026-01-01 10:00:00", "17", "1", "u", "", "1.0", "C01", "demo", ""};
    hit.day = "2026-01-01";
    hit.machine = "m-" + digest;
    document->hits.push_back(hit);
    return document;
}

// Counts the answers and lets a test wait for a number of them.
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<GroupCommitter::Result, int> counts;
    int total = 0;
    GroupCommitter::Done Callback() {
        return [this](GroupCommitter::Result result) {
            std::lock_guard lock(mutex);
            counts[result]++;
            total++;
            changed.notify_all();
        };
    }
    // The predicate is checked before sleeping, so answers that came earlier are not missed. It
    // accepts more than n, which is why a test that must rule out extra answers also compares
    // total afterwards. Returns false after 120 seconds.
    bool WaitFor(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [&] { return total >= n; });
    }
};

TEST(GroupCommitterTest, ManySendersEachToldOnce) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "c.db").string();
    Metrics metrics;
    Answers answers;
    {
        // The inner block destroys the committer, and with it the writing side, before the totals
        // are read and the file is opened again.
        GroupCommitter committer(OpenStore(path, OpenMode::Serve), metrics, CommitterOptions{});
        std::vector<std::thread> senders;
        for (int t = 0; t < 8; ++t)
            senders.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i)
                    // Every tenth document repeats one sent before: a duplicate.
                    ASSERT_TRUE(committer.Submit(
                        Document(std::to_string(t) + "-" + std::to_string(i % 10 == 9 ? 0 : i)), answers.Callback()));
            });
        for (auto& s : senders) s.join();
        ASSERT_TRUE(answers.WaitFor(400));
    }
    EXPECT_EQ(answers.total, 400);
    // Each sender repeats its document 0 at i = 9, 19, 29, 39 and 49, so 45 of its 50 digests are
    // new: 8 * 45 = 360 stored and 8 * 5 = 40 duplicates.
    EXPECT_EQ(answers.counts[GroupCommitter::Result::Stored], 360);
    EXPECT_EQ(answers.counts[GroupCommitter::Result::Duplicate], 40);
    EXPECT_EQ(OpenStore(path, OpenMode::Read)->Summary().hits, 360);
}

TEST(GroupCommitterTest, StopCommitsWhatIsQueued) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "c.db").string();
    Metrics metrics;
    Answers answers;
    GroupCommitter committer(OpenStore(path, OpenMode::Serve), metrics, CommitterOptions{});
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(committer.Submit(Document(std::to_string(i)), answers.Callback()));
    // No WaitFor follows, so Stop must not return before the last callback has run.
    committer.Stop();
    EXPECT_EQ(answers.total, 100);
    EXPECT_EQ(answers.counts[GroupCommitter::Result::Stored], 100);
    EXPECT_FALSE(committer.Submit(Document("late"), answers.Callback()));
}

// A store whose commits fail.
class FailingStore final : public Store {
public:
    // Throws for a group of any size, so the test below holds however its five documents are
    // grouped.
    std::vector<CommitOutcome> Commit(const std::vector<const IncomingDocument*>&, std::int64_t) override {
        throw StoreError("disk full");
    }
    std::vector<ReportRow> Report(const ReportQuery&) override { return {}; }
    void Forget(std::int64_t, std::int64_t) override {}
    std::vector<std::string> Check() override { return {}; }
    StoreSummary Summary() override { return {}; }
    bool Writable() override { return false; }
};

TEST(GroupCommitterTest, AFailedCommitAnswersFailedAndIsUnhealthy) {
    Metrics metrics;
    Answers answers;
    GroupCommitter committer(std::make_unique<FailingStore>(), metrics, CommitterOptions{});
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(committer.Submit(Document(std::to_string(i)), answers.Callback()));
    // Waiting first makes sure a commit has failed before Healthy is asked.
    ASSERT_TRUE(answers.WaitFor(5));
    EXPECT_EQ(answers.counts[GroupCommitter::Result::Failed], 5);
    EXPECT_FALSE(committer.Healthy());
}

TEST(GroupCommitterTest, AFullQueueRefuses) {
    Metrics metrics;
    Answers answers;
    CommitterOptions options;
    // With room for none, the first document is already refused, whatever the writer thread's
    // timing.
    options.maxQueuedDocuments = 0;
    GroupCommitter committer(std::make_unique<FailingStore>(), metrics, options);
    EXPECT_FALSE(committer.Submit(Document("a"), answers.Callback()));
}

}  // namespace
}  // namespace collector
