// libtallybook in the life of its host process (POSIX): unloaded right after close, used in a
// child after fork, waiting for a store's writers' turn with every signal blocked, and idle.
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

#include "platform/FileLock.h"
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

// A host that dlopens the library, opens a handle, records, closes and dlcloses at once, a
// thousand times over four processes: close has joined every thread the handle started, and
// nothing of the library (a thread, SQLite's list of layers) points into it once it is gone.
TEST_F(LibraryLifecycle, UnloadedRightAfterCloseAThousandTimes) {
    constexpr int kHosts = 4;
    constexpr int kRounds = 250;
    std::map<std::string, std::string> env = Environment();
    // Leaks of a library unloaded a thousand times cannot be told from real ones; crashes can.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    std::vector<testsupport::ChildProcess> hosts;
    for (int h = 0; h < kHosts; ++h) {
        const std::string name = (dir.path() / ("host" + std::to_string(h))).string();
        hosts.emplace_back(UNLOAD_HOST_BINARY,
                           std::vector<std::string>{LIBRARY_FILE, settingsPath, std::to_string(kRounds)}, env,
                           name + ".out", name + ".err");
    }
    for (int h = 0; h < kHosts; ++h) {
        const std::string name = (dir.path() / ("host" + std::to_string(h))).string();
        EXPECT_EQ(hosts[h].Wait(), 0) << testsupport::ReadFileBytes(name + ".err");
        EXPECT_EQ(testsupport::ReadFileBytes(name + ".out"), std::to_string(kRounds) + "\n");
    }
    EXPECT_EQ(StoredHits().size() + UploadedLines().size(), static_cast<std::size_t>(kHosts * kRounds));
}

}  // namespace
