// libtallybook in the life of its host process (POSIX): used in a child after fork, waiting for a
// store's writers' turn with every signal blocked, and idle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <tallybook.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/DataFolders.h"
#include "platform/FileLock.h"
#include "platform/SingleInstanceMutex.h"
#include "support/HttpTestServer.h"
#include "support/Process.h"
#include "support/RunFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class LibraryLifecycle : public e2e::RunFixture {
protected:
    void AddSettings(const std::string& lines) const { std::ofstream(settingsPath, std::ios::app) << lines; }

    tallybook* Open() const {
        tallybook* tb = nullptr;
        EXPECT_EQ(tallybook_open(settingsPath.c_str(), &tb), TALLYBOOK_OK);
        return tb;
    }
};

std::string Hit(const std::string& actionId) { return "-start|" + actionId + "|C01|3f2a9c|7.2.0|lib|user_id"; }

// Every signal's disposition (handler and flags), by number.
std::vector<std::string> Dispositions() {
    std::vector<std::string> all;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) != 0) {
            all.push_back(std::to_string(signal) + " -");
            continue;
        }
        all.push_back(std::to_string(signal) + " " +
                      std::to_string(reinterpret_cast<std::uintptr_t>(action.sa_handler)) + " " +
                      std::to_string(action.sa_flags));
    }
    return all;
}

// The store's writers' turn held by a holder that never lets go, with every signal blocked in
// the threads of the handle (they inherit the mask of the thread that starts them): the push
// thread's wait for the turn still ends by its bound, so close keeps its own, and no signal
// handler is installed on the way.
TEST_F(LibraryLifecycle, TheWritersTurnIsWaitedForWithoutSignals) {
    // No upload deletes anything (it would wait a minute for the turn): nothing answers.
    SetStatisticsUrl("http://127.0.0.1:" + std::to_string(testsupport::UnusedLocalPort()) + "/docshift/actionid");
    tallybook* tb = Open();
    ASSERT_EQ(tallybook_record(tb, Hit("store-made").c_str()), TALLYBOOK_OK);
    ASSERT_EQ(tallybook_close(tb, 20000), TALLYBOOK_OK);

    const std::vector<std::string> before = Dispositions();
    platform::ExclusiveFileLock holder;
    const std::filesystem::path turn = root.dataFolder() / "Zodirir_ivu.db-lock";
    ASSERT_EQ(holder.Acquire(turn.wstring(), 0), platform::FileLockResult::Held);

    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &all, &old), 0);
    tb = Open();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tallybook_record(tb, Hit("blocked" + std::to_string(i)).c_str()), TALLYBOOK_OK);
    // Run with a thread of the test: a close that hangs fails the test instead of holding it.
    std::atomic<bool> closed{false};
    std::atomic<int> result{1};
    std::thread closer([&] {
        result = tallybook_close(tb, 1000);
        closed = true;
    });
    const auto bound = Clock::now() + std::chrono::seconds(30);
    while (!closed && Clock::now() < bound) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(closed) << "close(1000) still waits after 30 s";
    if (!closed) {
        holder.Release();  // lets the stuck thread go, so that the test can end
        closer.join();
    } else {
        closer.join();
    }
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
    // The turn's wait ran out, so the hits met the database's own locking, which was free.
    EXPECT_EQ(result, TALLYBOOK_OK);
    EXPECT_EQ(Dispositions(), before) << "a signal handler was installed or changed";
    // The last upload waits a minute for the turn to open the store, so close let it go (holding
    // the single-instance lock). Once the turn is free it ends: wait for that, so that it does not
    // run on into the next test's folders.
    holder.Release();
    const auto ended = Clock::now() + std::chrono::seconds(60);
    while (platform::SingleInstanceMutex::Probe(kSingleInstanceMutexName, root.dataFolder().wstring()) !=
               platform::MutexProbeResult::Free &&
           Clock::now() < ended)
        std::this_thread::sleep_for(milliseconds(20));
}

// A child made by fork may not use the handle of its parent: every call answers at once, close
// does not hang, and the parent's handle goes on as if nothing had happened.
TEST_F(LibraryLifecycle, AForkedChildCannotUseItsParentsHandle) {
    tallybook* tb = Open();
    ASSERT_EQ(tallybook_record(tb, Hit("before-fork").c_str()), TALLYBOOK_OK);
    ASSERT_EQ(tallybook_flush(tb, 20000), TALLYBOOK_OK);
    // Hits arrive while the process forks: the push thread may hold the queue's lock just then.
    std::atomic<bool> stop{false};
    std::thread recorder([&] {
        for (int i = 0; i < 200 && !stop; ++i) tallybook_record(tb, Hit("during" + std::to_string(i)).c_str());
    });
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        if (tallybook_record(tb, Hit("child").c_str()) != TALLYBOOK_E_FORKED) code |= 1;
        if (tallybook_flush(tb, 1000) != TALLYBOOK_E_FORKED) code |= 2;
        if (tallybook_close(tb, 1000) != TALLYBOOK_E_FORKED) code |= 4;
        if (tallybook_dropped(tb) != 0) code |= 8;
        if (std::strlen(tallybook_strerror(TALLYBOOK_E_FORKED)) == 0) code |= 16;
        _exit(code);
    }
    stop = true;
    recorder.join();
    const int status = testsupport::ReapWithin(child, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung or died: status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits of the calls that did not answer TALLYBOOK_E_FORKED";

    EXPECT_EQ(tallybook_record(tb, Hit("after-fork").c_str()), TALLYBOOK_OK);
    EXPECT_EQ(tallybook_close(tb, 20000), TALLYBOOK_OK);
    std::set<std::string> seen;
    for (const HitStatis& hit : StoredHits()) seen.insert(hit.action_id);
    for (const std::string& line : UploadedLines()) seen.insert(e2e::LineFields(line).at(1));
    EXPECT_TRUE(seen.count("before-fork"));
    EXPECT_TRUE(seen.count("after-fork"));
    EXPECT_FALSE(seen.count("child"));
}

// The voluntary context switches of this process's threads, by thread id.
std::map<int, long> VoluntarySwitches() {
    std::map<int, long> switches;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:"))
                switches[std::stoi(task.path().filename().string())] = std::stol(line.substr(line.find(':') + 1));
    }
    return switches;
}

// An idle handle sleeps: once its hit is committed and uploaded, its threads wake no more (the
// push thread used to look at its queue every 30 ms, a hundred wake-ups in 3 s).
TEST_F(LibraryLifecycle, AnIdleHandleMakesNoWakeUps) {
    const std::map<int, long> before = VoluntarySwitches();
    tallybook* tb = Open();
    ASSERT_EQ(tallybook_record(tb, Hit("idle").c_str()), TALLYBOOK_OK);
    ASSERT_EQ(tallybook_flush(tb, 20000), TALLYBOOK_OK);
    const auto bound = Clock::now() + std::chrono::seconds(30);
    while (UploadedLines().empty() && Clock::now() < bound) std::this_thread::sleep_for(milliseconds(20));
    ASSERT_FALSE(UploadedLines().empty()) << "the upload after the commit never came";
    // The upload's last steps (the delete, the lock let go) after the collector's answer.
    std::this_thread::sleep_for(milliseconds(500));

    std::map<int, long> start = VoluntarySwitches();
    for (const auto& [tid, count] : before) start.erase(tid);  // the handle's threads remain
    ASSERT_FALSE(start.empty()) << "no thread of the handle found";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::map<int, long> end = VoluntarySwitches();
    long wakeUps = 0;
    for (const auto& [tid, count] : start) {
        const auto found = end.find(tid);
        if (found != end.end()) wakeUps += found->second - count;
    }
    std::printf("idle handle: %zu threads, %ld wake-ups in 3 s\n", start.size(), wakeUps);
    EXPECT_LT(wakeUps, 5);
    EXPECT_EQ(tallybook_close(tb, 20000), TALLYBOOK_OK);
}

}  // namespace
