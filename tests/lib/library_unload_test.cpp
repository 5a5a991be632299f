// libtallybook loaded by a host only for a moment, round after round: what close leaves behind
// must not point into the library once the host has unloaded it.
#include <gtest/gtest.h>
#include <tallybook.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/HttpTestServer.h"
#include "support/Process.h"
#include "support/RunFixture.h"
#include "support/TempDir.h"

namespace {

using LibraryUnload = e2e::RunFixture;

// A host that loads the library, opens a handle, records, closes and unloads it at once, a
// thousand times over ten processes (under Wine, where a round takes far longer, a hundred over
// two), two at a time so that none comes near the limit of a child on a busy machine: close has
// joined every thread the handle started, and nothing of the library (a thread, SQLite's list of
// layers) points into it once it is gone. Nothing answers uploads, so every hit stays stored, once.
TEST_F(LibraryUnload, UnloadedRightAfterCloseRoundAfterRound) {
#ifdef _WIN32
    constexpr int kBatches = 1;
    constexpr int kRounds = 50;
#else
    constexpr int kBatches = 5;
    constexpr int kRounds = 100;
#endif
    constexpr int kHostsAtATime = 2;
    SetStatisticsUrl("http://127.0.0.1:" + std::to_string(testsupport::UnusedLocalPort()) + "/docshift/actionid");
    std::map<std::string, std::string> env = Environment();
    // Leaks of a library unloaded a thousand times cannot be told from real ones; crashes can.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
#ifdef _WIN32
    // The DLL beside the test program and the host, where LoadLibrary finds it by its name.
    const std::string library = "tallybook.dll";
#else
    const std::string library = LIBRARY_FILE;
#endif
    for (int batch = 0; batch < kBatches; ++batch) {
        std::vector<testsupport::ChildProcess> hosts;
        std::vector<std::string> names;
        for (int h = 0; h < kHostsAtATime; ++h) {
            names.push_back((dir.path() / ("host" + std::to_string(batch) + "-" + std::to_string(h))).string());
            hosts.emplace_back(UNLOAD_HOST_BINARY,
                               std::vector<std::string>{library, settingsPath, std::to_string(kRounds)}, env,
                               names.back() + ".out", names.back() + ".err");
        }
        for (int h = 0; h < kHostsAtATime; ++h) {
            EXPECT_EQ(hosts[h].Wait(), 0) << testsupport::ReadFileBytes(names[h] + ".err");
            // The count it printed (a line end of either system).
            EXPECT_EQ(std::atoi(testsupport::ReadFileBytes(names[h] + ".out").c_str()), kRounds);
        }
    }
    EXPECT_EQ(StoredHits().size(), static_cast<std::size_t>(kBatches * kHostsAtATime * kRounds));
}

}  // namespace
