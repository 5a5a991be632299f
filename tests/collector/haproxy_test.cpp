// Two collectors on one PostgreSQL database behind HAProxy (round-robin), as the collector grows
// past one machine: both started at once on an empty database (one makes the schema, the other
// waits for it), every document sent by two clients at the same time, each answered success to
// both, kept once, and the reports of both collectors agree. Runs when TALLYBOOK_TEST_POSTGRES
// names a server.
#include <gtest/gtest.h>

#include <exception>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "collector/CollectorProcess.h"
#include "collector/HaproxyProcess.h"
#include "collector/StoredHits.h"
#include "collector/TestPostgres.h"
#include "collector/UploadClients.h"
#include "support/TempDir.h"

namespace collectortest {
namespace {

// The value of `name` (a whole sample name with its labels) in Prometheus text; -1 when missing.
long long Sample(const std::string& metrics, const std::string& name) {
    std::istringstream lines(metrics);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(name + " ", 0) == 0) return std::stoll(line.substr(name.size() + 1));
    return -1;
}

TEST(CollectorHaproxyTest, TwoCollectorsOnOneDatabaseKeepEachDocumentOnce) {
    if (TestPostgresUri().empty()) GTEST_SKIP() << "no PostgreSQL server named in TALLYBOOK_TEST_POSTGRES";
    ScratchPostgresDatabase database(TestPostgresUri());
    // Collectors that share a database share the machine-hash secret too, or one machine would
    // count as one per collector.
    testsupport::TempDir shared;
    std::string secret;
    std::random_device random;
    while (secret.size() < 64) secret += "0123456789abcdef"[random() % 16];
    testsupport::WriteFileBytes(shared.path() / "collector.secret", secret + "\n");
    const std::string config =
        "database = " + database.uri() + "\nsecret_file = " + (shared.path() / "collector.secret").string() + "\n";
    CollectorProcess first(config), second(config);
    std::exception_ptr secondFailed;
    std::thread starter([&] {
        try {
            second.Start();
        } catch (...) {
            secondFailed = std::current_exception();
        }
    });
    first.Start();
    starter.join();
    if (secondFailed) std::rethrow_exception(secondFailed);
    HaproxyProcess haproxy({first.port(), second.port()});

    // Two sets of clients with the same documents (the same tag): each document arrives twice,
    // often at both collectors at once.
    UploadClients one(4, 40, 3, "proxy"), other(4, 40, 3, "proxy");
    for (UploadClients* clients : {&one, &other}) {
        clients->Target(haproxy.port(), 1);
        clients->Start();
    }
    ASSERT_TRUE(one.Finish(std::chrono::seconds(300)));
    ASSERT_TRUE(other.Finish(std::chrono::seconds(300)));
    const std::size_t documents = 4 * 40;

    const auto hits = HitsByUuid(database.uri());
    EXPECT_EQ(hits.size(), one.HitCount());
    EXPECT_EQ(KeptMoreThanOnce(hits), "");

    // Each document was kept by one collector and answered as a duplicate by one; both served.
    long long stored = 0, duplicates = 0, refused = 0;
    for (const CollectorProcess* collector : {&first, &second}) {
        std::string metrics;
        ASSERT_EQ(Get(collector->port(), "/metrics", metrics), 200);
        const long long success = Sample(metrics, "tallybook_collector_requests_total{outcome=\"success\"}");
        const long long duplicate = Sample(metrics, "tallybook_collector_requests_total{outcome=\"duplicate\"}");
        EXPECT_GT(success + duplicate, 0) << "one collector got no upload through HAProxy";
        stored += success;
        duplicates += duplicate;
        refused += Sample(metrics, "tallybook_collector_requests_total{outcome=\"store_error\"}");
        std::cout << "collector on port " << collector->port() << ": " << success << " kept, " << duplicate
                  << " duplicates\n";
    }
    // Two sessions writing the same digests in opposite order may deadlock; the server ends one
    // and its documents are answered 503 and sent again.
    std::cout << refused << " uploads answered 503\n";
    EXPECT_EQ(stored, static_cast<long long>(documents));
    EXPECT_EQ(duplicates, static_cast<long long>(documents));

    const std::vector<std::string> period{"--by", "day,product", "--from", "2026-12-01", "--to", "2026-12-01"};
    const auto report = first.Report(period);
    EXPECT_EQ(second.Report(period), report);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].at("hits"), std::to_string(one.HitCount()));
    EXPECT_EQ(report[0].at("machines"), "1");
}

}  // namespace
}  // namespace collectortest
