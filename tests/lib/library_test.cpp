// libtallybook through its C interface, as a product uses it: hits recorded on one handle by many
// threads while runs of the program store into the same store, against a loopback collector.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tallybook.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/DataFolders.h"
#include "files/InstallSettings.h"
#include "platform/SingleInstanceMutex.h"
#include "store/CppSQLite3DB.h"
#include "store/StoreOpener.h"
#include "store/zr_StatisticDB.h"
#include "support/Process.h"
#include "support/RunFixture.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous bound for calls that must end by their own time-out: a loaded machine, never a hang.
constexpr milliseconds kSlack{5000};

class Library : public e2e::RunFixture {
protected:
    // Adds `lines` to the settings file the program and the library read.
    void AddSettings(const std::string& lines) const { std::ofstream(settingsPath, std::ios::app) << lines; }

    tallybook* Open() const {
        tallybook* tb = nullptr;
        EXPECT_EQ(tallybook_open(settingsPath.c_str(), &tb), TALLYBOOK_OK);
        return tb;
    }

    // Every action id stored or uploaded, with how often each was seen.
    std::map<std::string, int> Seen() const {
        std::map<std::string, int> seen;
        for (const HitStatis& hit : StoredHits()) ++seen[hit.action_id];
        for (const std::string& line : UploadedLines()) ++seen[e2e::LineFields(line).at(1)];
        return seen;
    }

    // Creates the store as a run would, then holds it with an exclusive lock for the scope.
    struct LockedStore {
        explicit LockedStore(const std::string& settingsPath) {
            const InstallSettings settings = InstallSettings::Load(settingsPath);
            zr_StatisticDB maker(settings, 1000);
            EXPECT_TRUE(maker.OpenDB());
            std::string detail;
            EXPECT_EQ(OpenStore(settings, StoreAccess::Write, db, detail), StoreOpen::Opened) << detail;
            db.execDML("BEGIN EXCLUSIVE;");
        }
        ~LockedStore() {
            try {
                db.execDML("ROLLBACK;");
            } catch (...) {}
        }
        CppSQLite3DB db;
    };
};

std::string Hit(const std::string& actionId) { return "-start|" + actionId + "|C01|3f2a9c|7.2.0|lib|user_id"; }

// The main job: each hit recorded by the library reaches the collector exactly once, or is still
// stored, while program runs store and upload from the same store.
TEST_F(Library, ManyThreadsBesideProgramRunsEachHitOnce) {
    AddSettings("upload_interval = 1\n");
    tallybook* tb = Open();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 400;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                if (tallybook_record(tb, Hit("L" + std::to_string(t) + "-" + std::to_string(i)).c_str()) !=
                    TALLYBOOK_OK)
                    ++failures;
        });
    std::vector<testsupport::ChildProcess> runs;
    for (int r = 0; r < 12; ++r) runs.push_back(Start(Hit("P" + std::to_string(r))));
    for (std::thread& thread : threads) thread.join();
    for (testsupport::ChildProcess& run : runs) EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(tallybook_flush(tb, 60000), TALLYBOOK_OK);
    EXPECT_EQ(tallybook_close(tb, 60000), TALLYBOOK_OK);

    const std::map<std::string, int> seen = Seen();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i) {
            const std::string id = "L" + std::to_string(t) + "-" + std::to_string(i);
            const auto found = seen.find(id);
            ASSERT_NE(found, seen.end()) << id << " lost";
            ASSERT_EQ(found->second, 1) << id << " seen twice";
        }
    for (int r = 0; r < 12; ++r) EXPECT_EQ(seen.at("P" + std::to_string(r)), 1);
    EXPECT_FALSE(UploadedLines().empty()) << "the library's upload thread or a run sent nothing";
    // The library's hits carry what a run's do.
    for (const HitStatis& hit : StoredHits())
        if (hit.action_id.starts_with("L")) {
            EXPECT_EQ(hit.number, "1");
            EXPECT_EQ(hit.product_name, "lib");
            EXPECT_EQ(hit.user_id, "");
        }
}

// The store held locked and a collector that never answers: flush and close keep their bounds,
// the queue stops at its limit, and close counts what it could not commit.
TEST_F(Library, BoundsAgainstALockedStoreAndASilentCollector) {
    server.SetReply(testsupport::HttpReply::Hang());
    AddSettings("queue_limit = 5\nupload_interval = 1\n");
    LockedStore lock(settingsPath);
    tallybook* tb = Open();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tallybook_record(tb, Hit("Q" + std::to_string(i)).c_str()), TALLYBOOK_OK);
    EXPECT_EQ(tallybook_record(tb, Hit("Q5").c_str()), TALLYBOOK_E_QUEUE_FULL);
    EXPECT_EQ(tallybook_dropped(tb), 1u);

    auto start = Clock::now();
    EXPECT_EQ(tallybook_flush(tb, 300), TALLYBOOK_E_TIMEOUT);
    EXPECT_LT(Clock::now() - start, milliseconds(300) + kSlack);
    EXPECT_GE(Clock::now() - start, milliseconds(300));

    start = Clock::now();
    EXPECT_EQ(tallybook_close(tb, 300), TALLYBOOK_E_LOST);
    EXPECT_LT(Clock::now() - start, milliseconds(300) + kSlack);
}

// A free store and a silent collector: the hits are committed, close ends by its time-out
// although an upload hangs, and that upload is cancelled rather than left running: the
// single-instance lock is free long before the exchange's own 5 s stall bound could have ended it,
// and the rows stay for a later upload.
TEST_F(Library, CloseCancelsAHangingUpload) {
    server.SetReply(testsupport::HttpReply::Hang());
    tallybook* tb = Open();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tallybook_record(tb, Hit("H" + std::to_string(i)).c_str()), TALLYBOOK_OK);
    EXPECT_EQ(tallybook_flush(tb, 10000), TALLYBOOK_OK);
    // The upload the commit made due is under way (the collector holds its request) before close,
    // so that close meets a hanging exchange rather than starting the last upload itself.
    const auto asked = Clock::now() + std::chrono::seconds(60);
    while (server.Requests().empty() && Clock::now() < asked) std::this_thread::sleep_for(milliseconds(10));
    const auto requested = Clock::now();
    EXPECT_FALSE(server.Requests().empty()) << "no upload started after the commit";

    EXPECT_EQ(tallybook_close(tb, 500), TALLYBOOK_OK);
    EXPECT_LT(Clock::now() - requested, milliseconds(500) + kSlack);
    const auto freeBy = requested + std::chrono::seconds(4);
    const auto lockFree = [&] {
        return platform::SingleInstanceMutex::Probe(kSingleInstanceMutexName, root.dataFolder().wstring()) ==
               platform::MutexProbeResult::Free;
    };
    while (!lockFree() && Clock::now() < freeBy) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(lockFree()) << "the hanging upload went on after close";
    EXPECT_EQ(StoredHits().size(), 3u);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(Library, CollectionOffStoresNothing) {
    AddSettings("collection = off\n");
    tallybook* tb = Open();
    EXPECT_EQ(tallybook_record(tb, Hit("off").c_str()), TALLYBOOK_E_COLLECTION_OFF);
    EXPECT_EQ(tallybook_close(tb, 1000), TALLYBOOK_OK);
    EXPECT_FALSE(std::filesystem::exists(root.dataFolder() / "Zodirir_ivu.db"));
    EXPECT_TRUE(server.Requests().empty());
}

// Refused texts follow the program's argument rule; nothing is touched on disk before a hit.
TEST_F(Library, RefusedHitsAndInvalidCalls) {
    tallybook* tb = Open();
    for (const char* text : {"", "-start|1|2|3|4|5", "-start|1|2|3|4|5|6|7", "-Start|1|2|3|4|5|6", "start|1|2|3|4|5|6"})
        EXPECT_EQ(tallybook_record(tb, text), TALLYBOOK_E_REFUSED) << text;
    EXPECT_EQ(tallybook_record(tb, nullptr), TALLYBOOK_E_INVALID);
    EXPECT_EQ(tallybook_record(nullptr, Hit("x").c_str()), TALLYBOOK_E_INVALID);
    EXPECT_EQ(tallybook_flush(nullptr, 0), TALLYBOOK_E_INVALID);
    EXPECT_EQ(tallybook_open(nullptr, nullptr), TALLYBOOK_E_INVALID);
    EXPECT_FALSE(std::filesystem::exists(root.dataFolder()));
    EXPECT_EQ(tallybook_record(tb, ("  " + Hit("trimmed") + "\n").c_str()), TALLYBOOK_OK);
    EXPECT_EQ(tallybook_close(tb, 10000), TALLYBOOK_OK);
    for (int code = TALLYBOOK_E_FORKED; code <= TALLYBOOK_OK; ++code) EXPECT_NE(tallybook_strerror(code), nullptr);
}

// The library uploads what the program stored, and the program what the library stored.
TEST_F(Library, ProgramAndLibraryReadEachOthersStores) {
    server.SetReply(testsupport::HttpReply::Text("no"));
    ASSERT_EQ(Run(Hit("from-program")), 0);
    server.SetReply(testsupport::HttpReply::Text("success"));
    tallybook* tb = Open();
    EXPECT_EQ(tallybook_record(tb, Hit("from-library").c_str()), TALLYBOOK_OK);
    EXPECT_EQ(tallybook_close(tb, 20000), TALLYBOOK_OK);
    std::set<std::string> uploaded;
    for (const std::string& line : UploadedLines()) uploaded.insert(e2e::LineFields(line).at(1));
    EXPECT_EQ(uploaded, (std::set<std::string>{"from-program", "from-library"}));
    EXPECT_TRUE(StoredHits().empty());

    server.SetReply(testsupport::HttpReply::Text("no"));
    tb = Open();
    EXPECT_EQ(tallybook_record(tb, Hit("library-kept").c_str()), TALLYBOOK_OK);
    EXPECT_EQ(tallybook_close(tb, 20000), TALLYBOOK_OK);
    server.SetReply(testsupport::HttpReply::Text("success"));
    ASSERT_EQ(Run(Hit("program-sends")), 0);
    const std::vector<std::string> lines = UploadedLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(e2e::LineFields(lines[lines.size() - 2]).at(1), "library-kept");
    EXPECT_EQ(e2e::LineFields(lines.back()).at(1), "program-sends");
}

// The host's own use of SQLite is left alone: the default VFS is the system's, and a database
// the host opens stays plain.
TEST_F(Library, HostSqliteLeftAlone) {
#ifdef _WIN32
    GTEST_SKIP() << "tallybook.dll carries its own SQLite: the host's SQLite is another copy, which the library cannot "
                    "reach";
#endif
    sqlite3_vfs* before = sqlite3_vfs_find(nullptr);
    tallybook* tb = Open();
    EXPECT_EQ(tallybook_record(tb, Hit("guest").c_str()), TALLYBOOK_OK);
    EXPECT_EQ(tallybook_flush(tb, 10000), TALLYBOOK_OK);
    EXPECT_EQ(sqlite3_vfs_find(nullptr), before);
    const std::string path = (dir.path() / "host.db").string();
    sqlite3* host = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &host), SQLITE_OK);
    EXPECT_EQ(
        sqlite3_exec(host, "create table t(x); insert into t values('host-plain-text');", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(host);
    EXPECT_NE(testsupport::ReadFileBytes(path).find("host-plain-text"), std::string::npos);
    EXPECT_EQ(tallybook_close(tb, 10000), TALLYBOOK_OK);
}

// A recording process killed at random moments loses only hits it had not committed: every hit
// it reported committed is stored exactly once, and no hit is stored twice.
TEST_F(Library, KilledProcessLosesOnlyUncommittedHits) {
    SetStatisticsUrl("http://127.0.0.1:" + std::to_string(testsupport::UnusedLocalPort()) + "/docshift/actionid");
    std::mt19937 random(20261217);
    const std::string out = (dir.path() / "committed.txt").string();
    int committedTotal = 0;
    for (int round = 0; round < 5; ++round) {
        testsupport::ChildProcess child(RECORD_HITS_BINARY, {"2", "100000", "50"}, Environment(), out,
                                        (dir.path() / "err.txt").string());
        // The kill comes at a random moment once the child commits: a process start that takes a
        // second (under Wine, on a busy machine) must not leave every round killed before its first
        // commit.
        const auto started = Clock::now();
        while (testsupport::ReadFileBytes(out).find('\n') == std::string::npos && Clock::now() - started < kSlack * 12)
            std::this_thread::sleep_for(milliseconds(20));
        std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(0, 800)(random)));
        child.Kill();
        // The child's threads write "<thread> <count>" after each flush; the last line may be cut.
        std::map<std::string, int> committed;
        std::istringstream lines(testsupport::ReadFileBytes(out));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string thread;
            int count = 0;
            if (fields >> thread >> count) committed[thread + "#" + std::to_string(round)] = count;
        }
        std::map<std::string, int> stored;
        for (const HitStatis& hit : StoredHits()) ++stored[hit.action_id];
        for (const auto& [id, count] : stored) ASSERT_EQ(count, 1) << id << " stored twice";
        for (const auto& [key, count] : committed) {
            const std::string thread = key.substr(0, key.find('#'));
            for (int i = 0; i < count; ++i) ASSERT_EQ(stored.count(thread + "-" + std::to_string(i)), 1u);
            committedTotal += count;
        }
        // The next round starts its ids again: clear the store through the program's code.
        ASSERT_TRUE(zr_StatisticDB::GetInstance()->OpenDB());
        zr_StatisticDB::GetInstance()->ExecuteDML("delete from StatisOperationTable;");
        zr_StatisticDB::ReleaseInstance();
        ASSERT_TRUE(StoredHits().empty());
    }
    EXPECT_GT(committedTotal, 0) << "no round committed anything before its kill";
}

}  // namespace
