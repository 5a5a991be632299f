// PostgreSQL stopped (a fast shutdown, which ends every session) and started again while clients
// upload to one collector: meanwhile the collector answers 503 and says it is not healthy, it
// stays up, and once the server is back the same process reconnects by itself and every document
// is kept exactly once. The server is a cluster of this case's own, so the stop disturbs no other
// test; it runs when TALLYBOOK_TEST_POSTGRES is set (the test command has PostgreSQL then).
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "collector/CollectorProcess.h"
#include "collector/StoredHits.h"
#include "collector/TestPostgres.h"
#include "collector/UploadClients.h"

namespace collectortest {
namespace {

// Waits (at most `limit`, a bound against a hang) until `done` holds.
template <typename Condition>
bool WaitFor(Condition done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(CollectorPostgresOutageTest, RefusesWhileTheServerIsDownAndLosesNothing) {
    if (TestPostgresUri().empty()) GTEST_SKIP() << "no PostgreSQL server named in TALLYBOOK_TEST_POSTGRES";
    PrivatePostgresCluster cluster;
    ScratchPostgresDatabase database(cluster.uri());
    CollectorProcess collector("database = " + database.uri() + "\n");
    collector.Start();
    UploadClients clients(8, 60, 3, "outage");
    clients.Target(collector.port(), 1);
    clients.Start();

    ASSERT_TRUE(WaitFor([&] { return clients.Answered() >= 40; }, std::chrono::seconds(120)));
    cluster.Halt();
    const std::size_t refusedBefore = clients.Unanswered();
    ASSERT_TRUE(WaitFor([&] { return clients.Unanswered() >= refusedBefore + 20; }, std::chrono::seconds(120)))
        << "uploads went on being answered while the server was down";
    std::string health;
    EXPECT_EQ(Get(collector.port(), "/healthz", health), 503) << health;
    const std::size_t answeredWhileDown = clients.Answered();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(clients.Answered(), answeredWhileDown) << "success answered while the server was down";

    cluster.Resume();
    ASSERT_TRUE(clients.Finish(std::chrono::seconds(300)))
        << clients.Answered() << " documents answered success; the collector did not recover";
    EXPECT_EQ(Get(collector.port(), "/healthz", health), 200) << health;
    EXPECT_EQ(collector.Stop(), 0) << collector.stderrText();

    std::size_t refusals = 0;
    for (const auto& queue : clients.documents())
        for (const SentDocument& document : queue)
            for (const Attempt& attempt : document.attempts) {
                if (attempt.success()) continue;
                ++refusals;
                EXPECT_EQ(attempt.status, 503) << attempt.reply;
                EXPECT_EQ(attempt.reply, "store error: not kept");
            }
    const auto hits = HitsByUuid(database.uri());
    EXPECT_EQ(hits.size(), clients.HitCount());
    EXPECT_EQ(KeptMoreThanOnce(hits), "");
    std::cout << refusals << " uploads answered 503 while PostgreSQL was down\n";
}

}  // namespace
}  // namespace collectortest
