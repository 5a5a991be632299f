// A system thread with Win32-style controls: created suspended, resumed, suspended by count,
// joined with a time-out, cancelled, and given a priority when it starts.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Clock.h"

namespace platform {

// The backend's state of one thread, shared by the object and the thread itself.
struct NativeThreadState;

// Priorities on the Win32 scale.
inline constexpr int kThreadPriorityIdle = -15;
inline constexpr int kThreadPriorityLowest = -2;
inline constexpr int kThreadPriorityBelowNormal = -1;
inline constexpr int kThreadPriorityNormal = 0;
inline constexpr int kThreadPriorityAboveNormal = 1;
inline constexpr int kThreadPriorityHighest = 2;
inline constexpr int kThreadPriorityTimeCritical = 15;

// Answer of Suspend and Resume when the call failed (Win32's (DWORD)-1).
inline constexpr int32_t kSuspendCountFailed = -1;
// The highest suspend count a thread can reach.
inline constexpr int32_t kMaximumSuspendCount = 127;

// One thread of the system running `entry(arg)`.
//
// The thread is created suspended (suspend count 1) and first runs when Resume brings the
// count to 0. Suspend and Resume keep Win32's counting answers (the previous count), but no
// thread is stopped from outside (that could leave it holding a lock of the heap or a
// library): a suspended thread stops at its next suspension point, that is when it enters or
// leaves AutoResetEvent::Wait or ThreadSleepMs, and goes on when the count is back at 0.
//
// Cancel is deferred: it takes effect when the thread is (or next gets) inside one of those
// waits or sleeps, never in other code (so never while it holds a lock in a library); the
// thread's stack is unwound, so destructors run. A thread that never waits or sleeps again
// cannot be cancelled. Cancel a thread before its first Resume and its entry never runs.
//
// Destroying the object while the thread runs lets it run on (like closing a handle).
class NativeThread {
public:
    using Entry = void (*)(void* arg);

    // Creates the thread, suspended; null when the system refuses a new thread.
    static std::unique_ptr<NativeThread> CreateSuspended(Entry entry, void* arg);
    ~NativeThread();
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;

    // The system's identifier of the thread.
    uint32_t Id() const;

    // Stores the priority (Win32 scale) that the thread takes when it first runs. Best
    // effort: a priority the system refuses (raising it needs privileges here) is dropped.
    // False, with no effect, once the thread has been resumed.
    bool SetPriority(int priority);

    // Lowers the suspend count by one; answers the count before the call.
    int32_t Resume();
    // Raises the suspend count by one; answers the count before the call, or
    // kSuspendCountFailed when it is already at kMaximumSuspendCount.
    int32_t Suspend();

    // Waits at most `timeoutMs` milliseconds (kWaitInfinite: without limit) for the thread
    // to end; true when it has ended.
    bool Join(uint32_t timeoutMs);

    // Requests cancellation (see the class comment); Join to wait for it.
    void Cancel();

private:
    explicit NativeThread(std::shared_ptr<NativeThreadState> state);
    std::shared_ptr<NativeThreadState> state_;
};

// Pauses the calling thread for `milliseconds` (kWaitInfinite: for ever). In a thread made
// by NativeThread it is a cancellation point and a suspension point.
void ThreadSleepMs(uint32_t milliseconds);

}  // namespace platform
