// The exclusive file lock between holders: a waiter gets it the moment the holder lets go (also
// when the holder is killed), gives up after its bound, and the lock file obeys the rules of the
// program's own files (mode 0660, nothing planted at its name followed or changed).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileLock.h"
#include "platform/posix/LockFileWait.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::ExclusiveFileLock;
using platform::FileLockResult;
using Clock = std::chrono::steady_clock;

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// Far more than any wait in these tests should take, far less than the bounds they give.
constexpr auto kGenerous = std::chrono::seconds(20);

TEST(ExclusiveFileLock, OneHolderAtATimeAndTheWaitIsBounded) {
    testsupport::TempDir dir;
    const std::wstring path = Wide(dir.str() + "/store.db-lock");
    ExclusiveFileLock holder;
    ASSERT_EQ(holder.Acquire(path, 0), FileLockResult::Held);
    EXPECT_EQ(holder.Acquire(path, 0), FileLockResult::Failed) << "an object holds one lock";

    ExclusiveFileLock other;
    EXPECT_EQ(other.Acquire(path, 0), FileLockResult::TimedOut);
    const auto start = Clock::now();
    EXPECT_EQ(other.Acquire(path, 200), FileLockResult::TimedOut);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_LT(waited, kGenerous);
    EXPECT_FALSE(other.IsHeld());

    holder.Release();
    EXPECT_EQ(other.Acquire(path, 0), FileLockResult::Held);
}

// The waiter watches the file's closes (it is woken by the release, not by its next try; the
// delay from release to lock is printed, not judged).
TEST(ExclusiveFileLock, AWaiterGetsItWhenTheHolderLetsGo) {
    testsupport::TempDir dir;
    const std::wstring path = Wide(dir.str() + "/store.db-lock");
    for (const int holdMs : {100, 1500}) {
        ExclusiveFileLock holder;
        ASSERT_EQ(holder.Acquire(path, 0), FileLockResult::Held);
        Clock::time_point released;
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            released = Clock::now();
            holder.Release();
        });
        ExclusiveFileLock waiter;
        const auto start = Clock::now();
        EXPECT_EQ(waiter.Acquire(path, 60000), FileLockResult::Held);
        const auto got = Clock::now();
        const platform::posix::LockWaitStats stats = platform::posix::LastLockWaitStats();
        release.join();
        EXPECT_LT(got - start, kGenerous) << "the waiter slept past the release";
        EXPECT_TRUE(stats.watched) << "no watch of the lock file's closes";
        std::printf(
            "held %d ms: lock taken %lld us after the release, %u tries\n", holdMs,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(got - released).count()),
            stats.tries);
    }
}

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

// With every signal blocked, a wait against a holder that never lets go ends by its bound, sleeps
// between its tries rather than polling every millisecond, and leaves every signal's disposition
// as it was.
TEST(ExclusiveFileLock, TheWaitNeedsNoSignal) {
    testsupport::TempDir dir;
    const std::wstring path = Wide(dir.str() + "/store.db-lock");
    const std::vector<std::string> before = Dispositions();
    ExclusiveFileLock holder;
    ASSERT_EQ(holder.Acquire(path, 0), FileLockResult::Held);
    std::thread blocked([&] {
        sigset_t all;
        sigfillset(&all);
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &all, nullptr), 0);
        ExclusiveFileLock waiter;
        const auto start = Clock::now();
        EXPECT_EQ(waiter.Acquire(path, 1000), FileLockResult::TimedOut);
        EXPECT_LT(Clock::now() - start, kGenerous);
        const platform::posix::LockWaitStats stats = platform::posix::LastLockWaitStats();
        EXPECT_TRUE(stats.watched);
        // 1, 2, 4 ... 64 ms, then every 100 ms: some 17 tries in the second; polling made 1000.
        EXPECT_LT(stats.tries, 50u);
        std::printf("1000 ms against a holder: %u tries\n", stats.tries);
    });
    blocked.join();
    EXPECT_EQ(Dispositions(), before);
}

TEST(ExclusiveFileLock, AKilledHolderLetsGo) {
    testsupport::TempDir dir;
    const std::string file = dir.str() + "/store.db-lock";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ExclusiveFileLock lock;
        const char held = lock.Acquire(Wide(file), 0) == FileLockResult::Held ? 'H' : 'F';
        if (write(ready[1], &held, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(held, 'H');
    ExclusiveFileLock waiter;
    EXPECT_EQ(waiter.Acquire(Wide(file), 0), FileLockResult::TimedOut);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(waiter.Acquire(Wide(file), 10000), FileLockResult::Held);
}

TEST(ExclusiveFileLock, MadeForOwnerAndGroupWhateverTheUmask) {
    testsupport::TempDir dir;
    const std::string file = dir.str() + "/store.db-lock";
    const mode_t old = umask(077);
    ExclusiveFileLock lock;
    const FileLockResult result = lock.Acquire(Wide(file), 0);
    umask(old);
    ASSERT_EQ(result, FileLockResult::Held);
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST(ExclusiveFileLock, WhatIsPlantedAtItsNameIsNeitherFollowedNorChanged) {
    const struct {
        const char* what;
        std::function<void(const fs::path& at, const fs::path& target)> plant;
    } cases[] = {
        {"a link to a file", [](const fs::path& at, const fs::path& target) { fs::create_symlink(target, at); }},
        {"a link to nothing", [](const fs::path& at, const fs::path&) { fs::create_symlink("missing", at); }},
        {"a second name of a file",
         [](const fs::path& at, const fs::path& target) { fs::create_hard_link(target, at); }},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        {"a fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const fs::path target = fs::path(dir.str()) / "target";
        std::ofstream(target) << "kept";
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        const fs::path at = fs::path(dir.str()) / "store.db-lock";
        c.plant(at, target);
        ExclusiveFileLock lock;
        EXPECT_EQ(lock.Acquire(Wide(at.string()), 0), FileLockResult::Foreign);
        EXPECT_FALSE(lock.IsHeld());
        EXPECT_FALSE(fs::exists(fs::path(dir.str()) / "missing"));
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "the target's mode changed";
        EXPECT_EQ(st.st_size, 4);
    }
}

TEST(ExclusiveFileLock, AMissingFolderFails) {
    testsupport::TempDir dir;
    ExclusiveFileLock lock;
    EXPECT_EQ(lock.Acquire(Wide(dir.str() + "/no/store.db-lock"), 0), FileLockResult::Failed);
}

}  // namespace
