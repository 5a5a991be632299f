// The collector as a real process with real runs of tallybook uploading to it: every hit
// arrives once, field by field, the clients' rows are gone, and report counts them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "collector/CollectorProcess.h"
#include "support/RunFixture.h"
#include "support/TlsTestServer.h"

namespace {

using collectortest::CollectorProcess;

// The raw hits the collector kept, each as its columns by name.
std::vector<std::map<std::string, std::string>> KeptHits(const std::string& database) {
    sqlite3* db = nullptr;
    std::vector<std::map<std::string, std::string>> rows;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << database;
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "select * from hits order by id", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::map<std::string, std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            row[sqlite3_column_name(statement, i)] =
                text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i))) : "(null)";
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

class CollectorE2eTest : public e2e::RunFixture {};

// Runs with plain and hard values upload to the collector; each arrives once with its fields,
// the client keeps nothing, and report counts them by day, product and action.
TEST_F(CollectorE2eTest, RunsUploadAndAreCounted) {
    CollectorProcess collector("keep_raw_mac = yes\n");
    collector.Start();
    SetStatisticsUrl(collector.Url());

    struct Sent {
        std::string argument, action, channel, uuid, version, product, user;
    };
    const Sent sent[] = {
        {"-start|17|C01|3f2a9c|7.2.0|demo|user_id", "17", "C01", "3f2a9c", "7.2.0", "demo", ""},
        {"-install|16|C01|3f2a9c|7.2.0|demo|u42", "16", "C01", "3f2a9c", "7.2.0", "demo", "u42"},
        {"-start|17|C02|77aa|8.0|caf\xC3\xA9 \"<b>\"|u\\1", "17", "C02", "77aa", "8.0", "caf\xC3\xA9 \"<b>\"", "u\\1"},
    };
    for (const Sent& s : sent) ASSERT_EQ(Run(s.argument), 0);
    EXPECT_TRUE(StoredHits().empty()) << "the client kept rows the collector answered success to";

    const auto kept = KeptHits(collector.databasePath());
    ASSERT_EQ(kept.size(), std::size(sent));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(sent[i].argument);
        const auto& row = kept[i];
        EXPECT_EQ(row.at("split"), "1");
        EXPECT_EQ(row.at("action_id"), sent[i].action);
        EXPECT_EQ(row.at("value"), "1");
        EXPECT_EQ(row.at("channel"), sent[i].channel);
        EXPECT_EQ(row.at("uuid"), sent[i].uuid);
        EXPECT_EQ(row.at("version"), sent[i].version);
        EXPECT_EQ(row.at("product"), sent[i].product);
        EXPECT_EQ(row.at("user_id"), sent[i].user);
        EXPECT_EQ(row.at("day"), row.at("create_time").substr(0, 10));
        EXPECT_EQ(row.at("machine").size(), 64u);
    }

    const std::string day = kept[0].at("day");
    const auto rows = collector.Report({"--by", "product,action", "--from", day, "--to", day});
    const std::vector<std::map<std::string, std::string>> expected{
        {{"product", "caf\xC3\xA9 \"<b>\""}, {"action", "17"}, {"hits", "1"}, {"machines", "1"}},
        {{"product", "demo"}, {"action", "16"}, {"hits", "1"}, {"machines", "1"}},
        {{"product", "demo"}, {"action", "17"}, {"hits", "1"}, {"machines", "1"}},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(collector.Stop(), 0);
}

// A product name holding '$' cannot be split from the user id after it: the line is kept whole,
// byte for byte, and counted as unsplit; the MAC address in it is masked by default.
TEST_F(CollectorE2eTest, LinesThatCannotBeSplitAreKeptWhole) {
    CollectorProcess collector;
    collector.Start();
    SetStatisticsUrl(collector.Url());
    ASSERT_EQ(Run("-start|17|C01|3f2a9c|7.2.0|de$mo|u$42"), 0);
    EXPECT_TRUE(StoredHits().empty());
    const auto kept = KeptHits(collector.databasePath());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].at("split"), "0");
    const std::string raw = kept[0].at("raw");
    EXPECT_NE(raw.find("$17$1$3f2a9c$"), std::string::npos) << raw;
    EXPECT_NE(raw.find("$7.2.0$C01$de$mo$u$42"), std::string::npos) << raw;
    std::string metrics;
    ASSERT_EQ(collectortest::Get(collector.port(), "/metrics", metrics), 200);
    EXPECT_NE(metrics.find("tallybook_collector_hits_unsplit_total 1\n"), std::string::npos) << metrics;
}

// Over https with a certificate from a throwaway authority that the run trusts.
TEST_F(CollectorE2eTest, HttpsUpload) {
    using testsupport::Identity;
    const Identity authority = Identity::Make("Test Authority", nullptr, nullptr, true);
    const Identity server = Identity::Make("127.0.0.1", "IP:127.0.0.1", &authority, false);
    server.WritePem(dir.path() / "server.pem");
    server.WriteKeyPem(dir.path() / "server.key");
    authority.WritePem(dir.path() / "authority.pem");
    CollectorProcess collector("tls_certificate = " + (dir.path() / "server.pem").string() +
                               "\ntls_key = " + (dir.path() / "server.key").string() + "\n");
    collector.Start();
    SetStatisticsUrl(collector.Url("https"));
    testsupport::ScopedEnv trust("SSL_CERT_FILE", (dir.path() / "authority.pem").string());
    testsupport::ScopedEnv noDir("SSL_CERT_DIR", (dir.path() / "no-such-folder").string());
    ASSERT_EQ(Run(e2e::kSampleArgument), 0);
    EXPECT_TRUE(StoredHits().empty());
    EXPECT_EQ(KeptHits(collector.databasePath()).size(), 1u);
}

// A product's process records through libtallybook; its uploads and the runs after it bring
// every hit to the collector exactly once.
TEST_F(CollectorE2eTest, LibraryHostUploads) {
    CollectorProcess collector;
    collector.Start();
    SetStatisticsUrl(collector.Url());
    testsupport::ChildProcess host(RECORD_HITS_BINARY, {"2", "60"}, Environment());
    ASSERT_EQ(host.Wait(), 0);
    // Whatever the host's last upload left (100 hits go per upload) the next runs send.
    int runs = 0;
    while (!StoredHits().empty() && runs < 10) {
        ASSERT_EQ(Run(e2e::kSampleArgument), 0);
        ++runs;
    }
    EXPECT_TRUE(StoredHits().empty());
    const auto kept = KeptHits(collector.databasePath());
    ASSERT_FALSE(kept.empty());
    const std::string day = kept[0].at("day");
    std::map<std::string, std::string> hitsByAction;
    for (const auto& row : collector.Report({"--by", "action", "--from", day, "--to", day}))
        hitsByAction[row.at("action")] = row.at("hits");
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 60; ++i) {
            const std::string action = std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(hitsByAction[action], "1") << action;
        }
    EXPECT_EQ(hitsByAction.size(), 120u + (runs > 0 ? 1 : 0));
}

// A document repeated (its reply lost) is answered success and kept once.
TEST(CollectorTest, RepeatedDocumentIsKeptOnce) {
    CollectorProcess collector;
    collector.Start();
    const std::string body = "[\"2026-01-01 10:00:00$17$1$u$00-1A-2B-3C-4D-5E$1.0$C01$demo$\"]\n";
    for (int i = 0; i < 2; ++i) {
        std::string reply;
        EXPECT_EQ(collectortest::Post(collector.port(), "/docshift/actionid", body, reply), 200);
        EXPECT_EQ(reply, "success");
    }
    const auto rows = collector.Report({"--from", "2026-01-01", "--to", "2026-01-01"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("hits"), "1");
    std::string metrics;
    collectortest::Get(collector.port(), "/metrics", metrics);
    EXPECT_NE(metrics.find("tallybook_collector_duplicates_total 1\n"), std::string::npos) << metrics;
}

// The commands' exit codes say what is wrong.
TEST(CollectorTest, CommandsSayWhatIsWrong) {
    CollectorProcess collector;
    std::string out, err;
    EXPECT_EQ(collector.Command("check", {}, out, err), 1) << err;  // no secret yet: never served
    collector.Start();
    EXPECT_EQ(collector.Stop(), 0);
    EXPECT_EQ(collector.Command("check", {}, out, err), 0) << err;
    EXPECT_NE(out.find("schema version 2"), std::string::npos) << out;
    EXPECT_EQ(collector.Command("report", {"--by", "colour"}, out, err), 2);
    EXPECT_EQ(collector.Command("report", {"--from", "yesterday"}, out, err), 2);
    EXPECT_EQ(collector.Command("frobnicate", {}, out, err), 2);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(collector.databasePath().c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "update collector_schema set version = 42", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(collector.Command("check", {}, out, err), 3);
    EXPECT_NE(err.find("newer"), std::string::npos) << err;
    EXPECT_THROW(collector.Start(), std::runtime_error);  // serve refuses it too

    // A file that is not a database at all is damaged or unreadable, never sound.
    std::filesystem::remove(collector.databasePath() + "-wal");
    std::filesystem::remove(collector.databasePath() + "-shm");
    testsupport::WriteFileBytes(collector.databasePath(), std::string(8192, 'x'));
    EXPECT_NE(collector.Command("check", {}, out, err), 0);
}

}  // namespace
