// The thread base: start and restart, stop requests, bounded stop with termination,
// counting suspend/resume, and the priority taken at start.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/NativeThread.h"
#include "support/Eventually.h"
#include "threads/CZR_Thread.h"

namespace {

using testsupport::Eventually;

// Runs a given body and counts the runs and the stop requests.
class TestThread : public CZR_Thread {
public:
    explicit TestThread(std::function<void(TestThread&)> body = {}) : body_(std::move(body)) {}
    ~TestThread() override { Stop(); }

    int Run() override {
        if (body_) body_(*this);
        ++runs;
        return 0;
    }
    void OnStop() override { ++stops; }

    using CZR_Thread::WaitForStop;
    std::atomic<int> runs{0};
    std::atomic<int> stops{0};

private:
    std::function<void(TestThread&)> body_;
};

// A body that waits for the stop event, as the worker thread's body does.
void WaitForStopBody(TestThread& t) {
    while (t.IsRunning() && !t.WaitForStop(platform::kWaitInfinite)) {}
}

TEST(CZR_Thread, NeverStartedObjectNeedsNoWaitAndHasNoThread) {
    {
        CZR_Thread idle;
        EXPECT_FALSE(idle.IsRunning());
        EXPECT_FALSE(idle.HasThread());
        EXPECT_EQ(idle.GetId(), 0u);
        EXPECT_EQ(idle.GetPriority(), platform::kThreadPriorityNormal);
        EXPECT_EQ(idle.Resume(), platform::kSuspendCountFailed);
        EXPECT_EQ(idle.Suspend(), platform::kSuspendCountFailed);
        EXPECT_TRUE(idle.Stop());
    }
    // StopWait finds nothing to wait for: that counts as a time-out, and there is nothing to kill.
    CZR_Thread idle;
    EXPECT_EQ(idle.StopWait(10), 0);
    EXPECT_TRUE(idle.IsTerminated());
    EXPECT_FALSE(idle.HasThread());
}

TEST(CZR_Thread, StartWhileRunningIsRefusedAndStopEndsAWaitingBody) {
    TestThread thread(WaitForStopBody);
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.IsRunning());
    const uint32_t id = thread.GetId();
    EXPECT_NE(id, 0u);
    EXPECT_FALSE(thread.Start());
    EXPECT_EQ(thread.GetId(), id);

    EXPECT_TRUE(thread.Stop());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.runs, 1);
    EXPECT_EQ(thread.stops, 1);
    EXPECT_TRUE(thread.HasThread()) << "the ended thread's handle stays until the next Start";
}

TEST(CZR_Thread, RunningFlagIsFalseOnceARunThatReturnsAtOnceHasEndedSoStartWorksAgain) {
    TestThread thread;  // the base body: returns at once
    for (int round = 1; round <= 200; ++round) {
        ASSERT_TRUE(thread.Start()) << "round " << round;
        ASSERT_TRUE(Eventually([&] { return thread.runs == round && !thread.IsRunning(); }))
            << "round " << round << ": the flag stayed set after the thread ended";
    }
    EXPECT_EQ(thread.stops, 0);
}

TEST(CZR_Thread, StopWaitTerminatesABodyThatOutlivesTheTimeOut) {
    std::atomic<bool> entered{false};
    std::atomic<bool> unwound{false};
    std::atomic<bool> returned{false};
    struct Mark {
        std::atomic<bool>& flag;
        ~Mark() { flag = true; }
    };
    TestThread stubborn([&](TestThread& t) {
        Mark mark{unwound};
        entered = true;
        for (;;) t.SleepMs(5);  // ignores every stop request
        returned = true;
    });
    ASSERT_TRUE(stubborn.Start());
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    EXPECT_EQ(stubborn.StopWait(50), 0);
    EXPECT_TRUE(stubborn.IsTerminated());
    EXPECT_FALSE(stubborn.HasThread());
    EXPECT_TRUE(Eventually([&] { return unwound.load(); })) << "the killed body's stack was unwound at its sleep";
    EXPECT_FALSE(returned);
    EXPECT_EQ(stubborn.stops, 1);

    // A body that honours the stop event ends in time: nothing is killed.
    TestThread polite(WaitForStopBody);
    ASSERT_TRUE(polite.Start());
    EXPECT_EQ(polite.StopWait(60000), 0);
    EXPECT_FALSE(polite.IsTerminated());
    EXPECT_TRUE(polite.HasThread());
    EXPECT_EQ(polite.runs, 1);
}

// A body blocked in a call that is no cancellation point: StopWait answers at its time-out
// without waiting for the call, and the thread it let go is still waited for before the object
// goes.
TEST(CZR_Thread, StopWaitIsBoundedWhileTheBodyIsBlocked) {
    std::mutex mutex;
    std::condition_variable changed;
    bool blocked = false;
    bool release = false;
    TestThread stuck([&](TestThread&) {
        std::unique_lock<std::mutex> lock(mutex);
        blocked = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        blocked = false;
    });
    ASSERT_TRUE(stuck.Start());
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return blocked; }));
    }
    EXPECT_EQ(stuck.StopWait(50), 0);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(blocked) << "StopWait waited for the blocked call to end";
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(stuck.IsTerminated());
    EXPECT_FALSE(stuck.HasThread());
    stuck.Stop();  // waits for the thread that was let go
    EXPECT_FALSE(blocked);
    EXPECT_EQ(stuck.runs, 1);
}

TEST(CZR_Thread, SuspendAndResumeAnswerThePreviousCount) {
    std::atomic<int> ticks{0};
    TestThread thread([&](TestThread& t) {
        while (t.IsRunning()) {
            t.SleepMs(1);
            ++ticks;
        }
    });
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Eventually([&] { return ticks > 2; }));
    EXPECT_EQ(thread.Suspend(), 0);
    EXPECT_TRUE(thread.IsSuspended());
    EXPECT_EQ(thread.Suspend(), 1);
    const int parked = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(ticks - parked, 1) << "a suspended thread stops at its next sleep";
    EXPECT_EQ(thread.Resume(), 2);
    EXPECT_FALSE(thread.IsSuspended());
    EXPECT_EQ(thread.Resume(), 1);
    const int resumed = ticks;
    EXPECT_TRUE(Eventually([&] { return ticks > resumed + 2; }));
    EXPECT_TRUE(thread.Stop());
}

#ifdef _WIN32
// The calling thread's priority in Windows' own terms.
int OwnNice() { return GetThreadPriority(GetCurrentThread()); }
// What a thread started with `priority` reports: Windows keeps the value itself.
int NiceFor(int, int priority) { return priority; }
#else
int OwnNice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}
// What a thread started with `priority` reports: its nice value, 5 steps per priority level
// below normal, from the starting thread's `base`.
int NiceFor(int base, int priority) { return std::min(base - 5 * priority, 19); }
#endif

TEST(CZR_Thread, PriorityIsTakenAtStartOnlyAndLaterChangesWaitForTheNextStart) {
    const int base = OwnNice();
    std::atomic<int> niceAtStart{-100};
    std::atomic<int> niceLater{-100};
    std::atomic<bool> changed{false};
    TestThread thread([&](TestThread& t) {
        niceAtStart = OwnNice();
        while (!changed) t.SleepMs(1);
        niceLater = OwnNice();
        WaitForStopBody(t);
    });
    thread.SetPriority(platform::kThreadPriorityBelowNormal);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Eventually([&] { return niceAtStart != -100; }));
    thread.SetPriority(platform::kThreadPriorityLowest);
    EXPECT_EQ(thread.GetPriority(), platform::kThreadPriorityLowest);
    changed = true;
    ASSERT_TRUE(Eventually([&] { return niceLater != -100; }));
    EXPECT_EQ(niceAtStart, NiceFor(base, platform::kThreadPriorityBelowNormal));
    EXPECT_EQ(niceLater, niceAtStart) << "SetPriority after Start left the running thread alone";
    thread.Stop();

    changed = false;
    niceAtStart = -100;
    niceLater = -100;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Eventually([&] { return niceAtStart != -100; }));
    EXPECT_EQ(niceAtStart, NiceFor(base, platform::kThreadPriorityLowest))
        << "the next Start takes the stored priority";
    changed = true;
    thread.Stop();
}

}  // namespace
