// The auto-reset event, the suspended-start thread with its counting suspend/resume,
// cancellation at waits and sleeps, and the start priority.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/AutoResetEvent.h"
#include "platform/Clock.h"
#include "platform/NativeThread.h"
#include "support/Eventually.h"

namespace {

// The system's identifier of the calling thread, as NativeThread::Id gives it.
uint32_t OwnThreadId() {
#ifdef _WIN32
    return static_cast<uint32_t>(GetCurrentThreadId());
#else
    return static_cast<uint32_t>(gettid());
#endif
}

using platform::AutoResetEvent;
using platform::kWaitInfinite;
using platform::NativeThread;

// Runs a std::function on a NativeThread.
struct Body {
    std::function<void()> fn;
    static void Entry(void* self) { static_cast<Body*>(self)->fn(); }
};

std::unique_ptr<NativeThread> MakeThread(Body& body) {
    auto thread = NativeThread::CreateSuspended(&Body::Entry, &body);
    EXPECT_NE(thread, nullptr);
    return thread;
}

using testsupport::Eventually;

TEST(AutoResetEvent, OneSetReleasesOneWaitThenTheEventIsClear) {
    auto event = AutoResetEvent::Create();
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->Wait(0));
    EXPECT_FALSE(event->Wait(20));
    event->Set();
    event->Set();  // does not count: still one release
    EXPECT_TRUE(event->Wait(0));
    EXPECT_FALSE(event->Wait(0));
    event->Set();
    EXPECT_TRUE(event->Wait(kWaitInfinite));
    EXPECT_FALSE(event->Wait(0));
}

TEST(AutoResetEvent, SetFromAnotherThreadEndsAnUnlimitedWait) {
    auto event = AutoResetEvent::Create();
    std::atomic<bool> waited{false};
    std::thread waiter([&] { waited = event->Wait(kWaitInfinite); });
    event->Set();
    waiter.join();
    EXPECT_TRUE(waited);
}

TEST(NativeThread, RunsOnlyOnceResumedAndJoinsWithATimeOut) {
    std::atomic<bool> ran{false};
    auto release = AutoResetEvent::Create();
    Body body{[&] {
        ran = true;
        release->Wait(kWaitInfinite);
    }};
    auto thread = MakeThread(body);
    EXPECT_NE(thread->Id(), 0u);
    EXPECT_NE(thread->Id(), OwnThreadId());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran) << "a suspended thread ran before Resume";
    EXPECT_FALSE(thread->Join(0));

    EXPECT_EQ(thread->Resume(), 1);
    EXPECT_TRUE(Eventually([&] { return ran.load(); }));
    EXPECT_FALSE(thread->Join(20)) << "the thread is still waiting";
    release->Set();
    EXPECT_TRUE(thread->Join(kWaitInfinite));
    EXPECT_TRUE(thread->Join(0)) << "joining an ended thread again answers at once";
    EXPECT_EQ(thread->Resume(), 0);
}

TEST(NativeThread, SuspendCountsAndStopsTheThreadAtItsNextSleep) {
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
    Body body{[&] {
        while (!stop) {
            platform::ThreadSleepMs(1);
            ++ticks;
        }
    }};
    auto thread = MakeThread(body);
    EXPECT_EQ(thread->Resume(), 1);
    ASSERT_TRUE(Eventually([&] { return ticks > 3; }));

    EXPECT_EQ(thread->Suspend(), 0);
    EXPECT_EQ(thread->Suspend(), 1);
    // Passing its next suspension point parks the thread; at most one tick may still follow.
    const int parked = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(ticks - parked, 1);

    EXPECT_EQ(thread->Resume(), 2);  // still suspended once
    const int stillParked = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(ticks - stillParked, 1);

    EXPECT_EQ(thread->Resume(), 1);
    const int resumedFrom = ticks;
    EXPECT_TRUE(Eventually([&] { return ticks > resumedFrom + 3; }));
    stop = true;
    EXPECT_TRUE(thread->Join(kWaitInfinite));
}

TEST(NativeThread, SuspendCountIsBounded) {
    Body body{[] {}};
    auto thread = MakeThread(body);
    for (int32_t expected = 1; expected < platform::kMaximumSuspendCount; ++expected)
        ASSERT_EQ(thread->Suspend(), expected);
    EXPECT_EQ(thread->Suspend(), platform::kSuspendCountFailed);
    for (int32_t expected = platform::kMaximumSuspendCount; expected > 0; --expected)
        ASSERT_EQ(thread->Resume(), expected);
    EXPECT_TRUE(thread->Join(kWaitInfinite));
}

// Flags its destruction: shows that a cancelled thread's stack was unwound.
struct UnwindMark {
    std::atomic<bool>& flag;
    ~UnwindMark() { flag = true; }
};

struct CancelCase {
    const char* name;
    bool resume;             // resume the thread before cancelling it
    bool suspendAfterStart;  // suspend it once it runs, so it is parked at a suspension point
    std::function<void()> block;
};

TEST(NativeThread, CancelEndsTheThreadAtItsWaitOrSleepAndUnwindsIt) {
    auto never = AutoResetEvent::Create();
    const CancelCase cases[] = {
        {"waiting on an event", true, false, [&] { never->Wait(kWaitInfinite); }},
        {"waiting on an event with a time-out", true, false,
         [&] {
             while (!never->Wait(5)) {}
         }},
        {"sleeping", true, false, [] { platform::ThreadSleepMs(kWaitInfinite); }},
        {"never resumed", false, false, [] {}},
        {"suspended", true, true,
         [] {
             for (;;) platform::ThreadSleepMs(1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> entered{false};
        std::atomic<bool> unwound{false};
        std::atomic<bool> returned{false};
        Body body{[&] {
            UnwindMark mark{unwound};
            entered = true;
            c.block();
            returned = true;
        }};
        auto thread = MakeThread(body);
        if (c.resume) {
            thread->Resume();
            ASSERT_TRUE(Eventually([&] { return entered.load(); }));
        }
        if (c.suspendAfterStart) thread->Suspend();
        thread->Cancel();
        EXPECT_TRUE(thread->Join(kWaitInfinite));
        EXPECT_FALSE(returned);
        EXPECT_EQ(unwound.load(), c.resume);
        EXPECT_EQ(entered.load(), c.resume);
    }
}

TEST(NativeThread, CancelDoesNotActOutsideTheWaitsAndSleeps) {
    auto inside = AutoResetEvent::Create();
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> finishedWork{false};
    Body body{[&] {
        inside->Set();
        // The system's own sleep (nanosleep) is a POSIX cancellation point; with the request
        // pending it must still not end the thread here.
        while (!cancelRequested) platform::SleepMs(1);
        platform::SleepMs(20);
        finishedWork = true;
        platform::ThreadSleepMs(kWaitInfinite);
    }};
    auto thread = MakeThread(body);
    thread->Resume();
    ASSERT_TRUE(inside->Wait(kWaitInfinite));
    thread->Cancel();
    cancelRequested = true;
    EXPECT_TRUE(thread->Join(kWaitInfinite));
    EXPECT_TRUE(finishedWork);
}

#ifdef _WIN32
// The calling thread's Win32 priority.
int OwnPriority() { return GetThreadPriority(GetCurrentThread()); }
// The priority a thread started with BelowNormal is expected to have.
int ExpectedBelowNormal() { return THREAD_PRIORITY_BELOW_NORMAL; }
#else
// The calling thread's nice value: the POSIX backend's form of the priority.
int OwnPriority() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}
// Lowering the priority needs no privilege: the nice value rose by 5 (up to its ceiling).
int ExpectedBelowNormal() { return std::min(OwnPriority() + 5, 19); }
#endif

TEST(NativeThread, StoredPriorityIsTakenAtStartAndLaterCallsAreRefused) {
    std::atomic<int> priorityInThread{-100};
    std::atomic<uint32_t> idInThread{0};
    Body body{[&] {
        priorityInThread = OwnPriority();
        idInThread = OwnThreadId();
    }};
    auto thread = MakeThread(body);
    EXPECT_TRUE(thread->SetPriority(platform::kThreadPriorityBelowNormal));
    thread->Resume();
    EXPECT_FALSE(thread->SetPriority(platform::kThreadPriorityLowest));
    EXPECT_TRUE(thread->Join(kWaitInfinite));
    EXPECT_EQ(priorityInThread, ExpectedBelowNormal());
    EXPECT_EQ(idInThread, thread->Id());
}

TEST(NativeThread, DestroyingTheObjectLetsARunningThreadGoOn) {
    // Static, because the detached thread may still be leaving its body when the test ends.
    static auto release = AutoResetEvent::Create();
    static auto done = AutoResetEvent::Create();
    static Body body{[] {
        release->Wait(kWaitInfinite);
        done->Set();
    }};
    auto thread = MakeThread(body);
    thread->Resume();
    thread.reset();
    release->Set();
    EXPECT_TRUE(done->Wait(kWaitInfinite));
}

}  // namespace
