// The store on a real database: what a commit keeps, the counts every report reads against the
// same counts taken from the raw records, duplicates, forgetting, and the schema's versions.
// Runs on SQLite files; also on PostgreSQL when TALLYBOOK_TEST_POSTGRES names a server (each case
// in a database of its own).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "collector/store/Store.h"
#include "support/TempDir.h"

namespace collector {
namespace {

// A scratch database: a file on SQLite, a database made for the case on PostgreSQL.
class ScratchDatabase {
public:
    explicit ScratchDatabase(bool postgres) {
        if (!postgres) {
            uri_ = (dir_.path() / "collector.db").string();
            return;
        }
        admin_ = std::getenv("TALLYBOOK_TEST_POSTGRES");
        static int serial = 0;
        name_ = "store_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        Admin("drop database if exists " + name_);
        Admin("create database " + name_);
        const auto slash = admin_.rfind('/');
        const auto query = admin_.find('?', slash);
        uri_ = admin_.substr(0, slash + 1) + name_ + (query == std::string::npos ? "" : admin_.substr(query));
    }
    ~ScratchDatabase() {
        if (!name_.empty()) Admin("drop database if exists " + name_ + " with (force)");
    }
    const std::string& uri() const { return uri_; }

    // Runs a statement on the scratch database itself.
    void Execute(const std::string& sql) {
        if (name_.empty()) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(uri_.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            sqlite3_close(db);
        } else {
            Run(uri_, sql);
        }
    }

private:
    void Admin(const std::string& sql) { Run(admin_, sql); }
    static void Run(const std::string& uri, const std::string& sql) {
        PGconn* c = PQconnectdb(uri.c_str());
        ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
        PGresult* r = PQexec(c, sql.c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(c);
    }

    testsupport::TempDir dir_;
    std::string admin_, name_, uri_;
};

HitRecord Hit(const std::string& day, const std::string& product, const std::string& version,
              const std::string& channel, const std::string& action, const std::string& machine) {
    HitRecord hit;
    hit.split = true;
    hit.fields = {day + " 10:00:00", action, "1", "uuid-" + machine, "", version, channel, product, "user"};
    hit.day = day;
    hit.machine = machine;
    return hit;
}

IncomingDocument Document(std::string digest, std::int64_t at, std::vector<HitRecord> hits) {
    IncomingDocument document;
    document.digest = std::move(digest);
    document.receivedAt = at;
    document.hits = std::move(hits);
    return document;
}

class StoreTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !std::getenv("TALLYBOOK_TEST_POSTGRES"))
            GTEST_SKIP() << "no PostgreSQL server named in TALLYBOOK_TEST_POSTGRES";
        database_ = std::make_unique<ScratchDatabase>(GetParam());
    }
    std::unique_ptr<Store> Open(OpenMode mode = OpenMode::Serve) { return OpenStore(database_->uri(), mode); }
    std::unique_ptr<ScratchDatabase> database_;
};

// The report's counts for every choice of keys and for filters equal those taken from the raw
// records by brute force: the counts tables and the machine sets agree with the hits they came from.
TEST_P(StoreTest, ReportsEqualCountsOfTheRawHits) {
    std::mt19937 random(7);
    auto pick = [&](std::vector<std::string> from) { return from[random() % from.size()]; };
    std::vector<HitRecord> all;
    std::vector<IncomingDocument> documents;
    for (int d = 0; d < 6; ++d) {
        std::vector<HitRecord> hits;
        for (int i = 0; i < 40; ++i)
            hits.push_back(Hit(pick({"2026-01-01", "2026-01-02", "2026-01-03", "2026-01-05"}), pick({"demo", "other"}),
                               pick({"1.0", "2.0"}), pick({"C01", "C02"}), pick({"17", "18", "19"}),
                               pick({"m1", "m2", "m3", "m4", "m5"})));
        all.insert(all.end(), hits.begin(), hits.end());
        documents.push_back(Document("digest" + std::to_string(d), 1000, hits));
    }
    auto store = Open();
    // Two groups, so that counts are added to as well as made.
    ASSERT_EQ(store->Commit({&documents[0], &documents[1]}, 0).size(), 2u);
    std::vector<const IncomingDocument*> rest;
    for (std::size_t i = 2; i < documents.size(); ++i) rest.push_back(&documents[i]);
    store->Commit(rest, 0);

    auto value = [](const HitRecord& hit, CountKey key) -> std::string {
        switch (key) {
            case CountKey::Day: return hit.day;
            case CountKey::Product: return hit.fields[kProductName];
            case CountKey::Version: return hit.fields[kVersion];
            case CountKey::Channel: return hit.fields[kChannel];
            case CountKey::Action: return hit.fields[kActionId];
        }
        return {};
    };
    std::vector<ReportQuery> queries;
    for (unsigned mask = 0; mask < 32; ++mask) {
        ReportQuery q{{}, "2026-01-02", "2026-01-05", {}};
        for (unsigned k = 0; k < 5; ++k)
            if (mask & (1u << k)) q.by.push_back(static_cast<CountKey>(k));
        queries.push_back(q);
    }
    queries.push_back(ReportQuery{{CountKey::Day}, "2026-01-01", "2026-01-31", {{CountKey::Product, "demo"}}});
    queries.push_back(ReportQuery{{CountKey::Version}, "2026-01-01", "2026-01-31", {{CountKey::Action, "18"}}});
    queries.push_back(
        ReportQuery{{CountKey::Day, CountKey::Channel}, "2026-01-01", "2026-01-03", {{CountKey::Product, "other"}}});
    queries.push_back(ReportQuery{{CountKey::Day}, "2026-02-01", "2026-02-28", {}});  // nothing

    for (const ReportQuery& q : queries) {
        std::string label;
        for (CountKey k : q.by) label += std::string(kCountKeyNames[static_cast<int>(k)]) + " ";
        SCOPED_TRACE("by " + label + "filters " + std::to_string(q.filters.size()));
        std::map<std::vector<std::string>, std::pair<std::int64_t, std::set<std::string>>> expected;
        for (const HitRecord& hit : all) {
            if (hit.day < q.from || hit.day > q.to) continue;
            bool keep = true;
            for (const auto& [key, v] : q.filters) keep = keep && value(hit, key) == v;
            if (!keep) continue;
            std::vector<std::string> keys;
            for (CountKey k : q.by) keys.push_back(value(hit, k));
            expected[keys].first++;
            expected[keys].second.insert(hit.machine);
        }
        const std::vector<ReportRow> rows = store->Report(q);
        ASSERT_EQ(rows.size(), expected.size());
        for (const ReportRow& row : rows) {
            const auto found = expected.find(row.keys);
            ASSERT_NE(found, expected.end());
            EXPECT_EQ(row.hits, found->second.first);
            EXPECT_EQ(row.machines, static_cast<std::int64_t>(found->second.second.size()));
        }
    }
    EXPECT_EQ(store->Summary().hits, static_cast<std::int64_t>(all.size()));
}

TEST_P(StoreTest, RepeatsWithinTheWindowAreNotKeptAgain) {
    auto store = Open();
    const auto a = Document("same", 1000, {Hit("2026-01-01", "p", "v", "c", "a", "m")});
    const auto b = Document("same", 2000, {Hit("2026-01-01", "p", "v", "c", "a", "m")});
    const auto c = Document("same", 5000, {Hit("2026-01-01", "p", "v", "c", "a", "m")});
    // The same text twice in one group: the second is a repeat.
    EXPECT_EQ(store->Commit({&a, &a}, 0),
              (std::vector<CommitOutcome>{CommitOutcome::Stored, CommitOutcome::Duplicate}));
    EXPECT_EQ(store->Commit({&b}, 500), std::vector<CommitOutcome>{CommitOutcome::Duplicate});  // kept at 1000 >= 500
    EXPECT_EQ(store->Commit({&c}, 1500), std::vector<CommitOutcome>{CommitOutcome::Stored});    // window began after
    const auto rows = store->Report(ReportQuery{{}, "2026-01-01", "2026-01-01", {}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].hits, 2);
    EXPECT_EQ(rows[0].machines, 1);
}

TEST_P(StoreTest, UnsplitLinesAreKeptButNotCounted) {
    auto store = Open();
    HitRecord whole;
    whole.raw = "2026-01-01 10:00:00$x$y";
    whole.day = "2026-01-01";
    const auto document = Document("d", 1000, {whole, Hit("2026-01-01", "p", "v", "c", "a", "m")});
    store->Commit({&document}, 0);
    const StoreSummary summary = store->Summary();
    EXPECT_EQ(summary.hits, 2);
    EXPECT_EQ(summary.unsplit, 1);
    EXPECT_EQ(store->Report(ReportQuery{{}, "2026-01-01", "2026-01-01", {}}).at(0).hits, 1);
}

TEST_P(StoreTest, ForgettingRawHitsKeepsTheCounts) {
    auto store = Open();
    const auto old = Document("old", 1000, {Hit("2026-01-01", "p", "v", "c", "a", "m")});
    const auto recent = Document("new", 9000, {Hit("2026-01-02", "p", "v", "c", "a", "m")});
    store->Commit({&old, &recent}, 0);
    store->Forget(5000, 5000);
    EXPECT_EQ(store->Summary().hits, 1);
    EXPECT_EQ(store->Summary().documents, 1);
    const auto rows = store->Report(ReportQuery{{CountKey::Day}, "2026-01-01", "2026-01-02", {}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].hits, 1);
    // The digest of the forgotten document is gone: the same text is kept again.
    EXPECT_EQ(store->Commit({&old}, 0), std::vector<CommitOutcome>{CommitOutcome::Stored});
}

// A group whose commit fails part-way keeps nothing of any of its documents: no hit, no count, no
// digest (so the same documents are kept when sent again), on either database.
TEST_P(StoreTest, AFailedCommitKeepsNothingOfItsDocuments) {
    auto store = Open();
    const auto before = Document("before", 1000, {Hit("2026-01-01", "p", "v", "c", "a", "m1")});
    store->Commit({&before}, 0);
    // A hit with the uuid "uuid-poison" makes the insert fail, after the others were written.
    if (GetParam())
        database_->Execute(
            "create function poison() returns trigger language plpgsql as $$ begin raise exception 'poisoned'; end $$; "
            "create trigger poison before insert on hits for each row when (new.uuid = 'uuid-poison') "
            "execute function poison()");
    else
        database_->Execute(
            "create trigger poison before insert on hits when new.uuid = 'uuid-poison' "
            "begin select raise(abort, 'poisoned'); end");
    const auto good = Document("good", 2000, {Hit("2026-01-01", "p", "v", "c", "a", "m2")});
    const auto bad = Document(
        "bad", 2000, {Hit("2026-01-02", "p", "v", "c", "a", "m3"), Hit("2026-01-02", "p", "v", "c", "a", "poison")});
    EXPECT_THROW(store->Commit({&good, &bad}, 0), StoreError);

    const ReportQuery all{{CountKey::Day}, "2026-01-01", "2026-01-31", {}};
    const auto rows = store->Report(all);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].hits, 1);
    EXPECT_EQ(rows[0].machines, 1);
    EXPECT_EQ(store->Summary().hits, 1);
    EXPECT_EQ(store->Summary().documents, 1);
    // The store is usable on the same connection, and the good document is new to it.
    EXPECT_TRUE(store->Writable());
    EXPECT_EQ(store->Commit({&good}, 0), std::vector<CommitOutcome>{CommitOutcome::Stored});
    EXPECT_EQ(store->Report(all).at(0).hits, 2);
}

// A store kept before the machine sets by one key existed gets them filled from the sets by all
// keys: reports by version, channel or action count the same machines after the migration.
TEST_P(StoreTest, MachinesByOneKeyAreFilledForAnOlderStore) {
    const IncomingDocument document = Document(
        "d", 1000,
        {Hit("2026-01-01", "demo", "1.0", "C01", "17", "m1"), Hit("2026-01-01", "demo", "1.0", "C02", "18", "m1"),
         Hit("2026-01-01", "other", "2.0", "C01", "17", "m2"), Hit("2026-01-02", "demo", "2.0", "C01", "17", "m1"),
         Hit("2026-01-02", "demo", "2.0", "C01", "19", "m3")});
    std::vector<std::vector<ReportRow>> before;
    const std::vector<ReportQuery> queries{
        {{CountKey::Version}, "2026-01-01", "2026-01-02", {}},
        {{CountKey::Day, CountKey::Channel}, "2026-01-01", "2026-01-02", {}},
        {{CountKey::Action}, "2026-01-01", "2026-01-02", {}},
    };
    {
        auto store = Open();
        store->Commit({&document}, 0);
        for (const ReportQuery& q : queries) before.push_back(store->Report(q));
    }
    EXPECT_EQ(before[0].at(1).machines, 3);  // version 2.0: m2, then m1 and m3 the next day
    database_->Execute(
        "drop table machines_dv; drop table machines_dc; drop table machines_da; "
        "update collector_schema set version = 1");
    auto store = Open();
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::vector<ReportRow> after = store->Report(queries[i]);
        ASSERT_EQ(after.size(), before[i].size()) << i;
        for (std::size_t r = 0; r < after.size(); ++r) {
            EXPECT_EQ(after[r].keys, before[i][r].keys);
            EXPECT_EQ(after[r].machines, before[i][r].machines) << i << " row " << r;
        }
    }
}

TEST_P(StoreTest, SchemaVersions) {
    EXPECT_THROW(Open(OpenMode::Read), StoreError);  // nothing there yet
    { auto store = Open(); }
    EXPECT_NO_THROW(Open(OpenMode::Read));
    EXPECT_TRUE(Open(OpenMode::Read)->Check().empty());
    database_->Execute("update collector_schema set version = 99");
    for (OpenMode mode : {OpenMode::Serve, OpenMode::Read}) {
        try {
            Open(mode);
            ADD_FAILURE() << "a store of a newer schema was opened";
        } catch (const StoreError& error) {
            EXPECT_NE(std::string(error.what()).find("99"), std::string::npos) << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Postgres" : "Sqlite"; });

}  // namespace
}  // namespace collector
