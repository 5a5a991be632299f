// The collector killed (SIGKILL) at random moments while 32 clients upload, and started again:
// in the end every document is answered success, every hit answered success was in the store
// already when the collector that answered it died, a document is kept whole or not at all, and
// the store holds each hit exactly once. On an SQLite file, and on PostgreSQL when
// TALLYBOOK_TEST_POSTGRES names a server.
//
// Resends and duplicates: the collector answers "success" only after the transaction holding the
// document is committed, and it keeps the SHA-256 digest of the document's body in that same
// transaction. A kill after the commit but before the answer reaches the client leaves the
// document in the store while the client still holds it, so the client sends the same text again
// to the next collector. Its digest is then found among those kept within the duplicate window
// (duplicate_window_hours, 24 by default), and the resend is answered "success" without keeping
// anything again. Only the same text sent again after the window has passed, or rows that a client
// sends again inside a different text, would be kept twice. The test counts the resends answered as
// duplicates and checks that each comes from that one gap: the collector that committed the
// document died without having answered it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "collector/CollectorProcess.h"
#include "collector/StoredHits.h"
#include "collector/TestPostgres.h"
#include "collector/UploadClients.h"

namespace collectortest {
namespace {

constexpr int kClients = 32;
constexpr int kDocumentsPerClient = 40;
constexpr int kHitsPerDocument = 3;
constexpr int kMostKills = 6;

class CollectorKillTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!GetParam()) return;
        if (TestPostgresUri().empty()) GTEST_SKIP() << "no PostgreSQL server named in TALLYBOOK_TEST_POSTGRES";
        postgres_ = std::make_unique<ScratchPostgresDatabase>(TestPostgresUri());
    }
    std::string ConfigLines() const { return postgres_ ? "database = " + postgres_->uri() + "\n" : ""; }
    std::string Database(const CollectorProcess& collector) const {
        return postgres_ ? postgres_->uri() : collector.databasePath();
    }
    // What the store holds once the collector is dead (on PostgreSQL, once the server has ended
    // the dead collector's session: a commit it had sent may still be carried out until then).
    std::map<std::string, int> HitsAfterDeath(const CollectorProcess& collector) const {
        if (postgres_) {
            EXPECT_TRUE(WaitUntilNoOtherSession(postgres_->uri()));
        }
        return HitsByUuid(Database(collector));
    }

    std::unique_ptr<ScratchPostgresDatabase> postgres_;
};

TEST_P(CollectorKillTest, EveryAnsweredHitIsKeptOnceAcrossKills) {
    CollectorProcess collector(ConfigLines());
    UploadClients clients(kClients, kDocumentsPerClient, kHitsPerDocument, "kill");
    const std::size_t documents = std::size_t{kClients} * kDocumentsPerClient;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    // held[g]: the hits in the store when the collector of life g had died (the last life ends
    // with a stop instead).
    std::map<int, std::map<std::string, int>> held;
    int life = 1;
    collector.Start();
    clients.Target(collector.port(), life);
    clients.Start();
    int kills = 0;
    while (kills < kMostKills && clients.Answered() < documents) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 1400));
        clients.Target(0, life);  // no attempt goes to its port once it is free for others
        collector.Kill();
        ++kills;
        held[life] = HitsAfterDeath(collector);
        ++life;
        collector.Start();
        clients.Target(collector.port(), life);
    }
    const bool allAnswered = clients.Finish(std::chrono::seconds(400));
    clients.Target(0, life);
    EXPECT_EQ(collector.Stop(), 0) << collector.stderrText();
    held[life] = HitsAfterDeath(collector);
    ASSERT_TRUE(allAnswered) << clients.Answered() << " of " << documents << " documents answered success";

    // The store at the end: each hit once, and nothing else.
    const std::map<std::string, int>& last = held[life];
    EXPECT_EQ(last.size(), clients.HitCount());
    EXPECT_EQ(KeptMoreThanOnce(last), "");

    std::size_t duplicates = 0, attempts = 0, unanswered = 0;
    for (const auto& queue : clients.documents()) {
        for (const SentDocument& document : queue) {
            attempts += document.attempts.size();
            for (const Attempt& attempt : document.attempts) {
                if (attempt.success()) continue;
                ++unanswered;
                // A refusal is a 503 (the collector was busy or its store failed): nothing else.
                if (attempt.status != 0) {
                    EXPECT_EQ(attempt.status, 503) << attempt.reply;
                }
            }
            ASSERT_TRUE(document.done());
            // The life whose death (or stop) first found the document kept; whole or not at all
            // at every look.
            int keptIn = 0;
            for (const auto& [g, hits] : held) {
                const auto present = std::count_if(document.uuids.begin(), document.uuids.end(),
                                                   [&](const std::string& uuid) { return hits.count(uuid) > 0; });
                EXPECT_TRUE(present == 0 || present == static_cast<long>(document.uuids.size()))
                    << document.uuids.front() << ": " << present << " of its hits kept after life " << g;
                if (present > 0 && keptIn == 0) keptIn = g;
            }
            const int answeredIn = document.attempts.back().generation;
            ASSERT_NE(keptIn, 0) << document.uuids.front() << " is not in the store";
            EXPECT_LE(keptIn, answeredIn)
                << document.uuids.front() << " was answered success by a collector that died before keeping it";
            if (keptIn < answeredIn) {
                // Answered as a duplicate: the collector that kept it must have left an attempt
                // without an answer.
                ++duplicates;
                EXPECT_TRUE(std::any_of(document.attempts.begin(), document.attempts.end(),
                                        [&](const Attempt& a) { return a.generation == keptIn && a.status == 0; }))
                    << document.uuids.front() << " was kept by life " << keptIn << " and answered by it";
            }
        }
    }
    std::cout << (GetParam() ? "PostgreSQL" : "SQLite") << ": " << kills << " kills, " << documents << " documents, "
              << attempts << " attempts, " << unanswered << " without success, " << duplicates
              << " resends answered as duplicates of a document kept before the kill\n";
}

INSTANTIATE_TEST_SUITE_P(Backends, CollectorKillTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Postgres" : "Sqlite"; });

}  // namespace
}  // namespace collectortest
