// Internals of the POSIX thread primitives: the calling thread's suspension point, the window
// in which cancellation may act, a scoped mutex lock and monotonic deadlines.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/Clock.h"

namespace platform::posix {

// Holds a pthread mutex locked for its lifetime, also while a cancelled thread unwinds.
class MutexGuard {
public:
    explicit MutexGuard(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~MutexGuard() { pthread_mutex_unlock(&mutex_); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    pthread_mutex_t& mutex_;
};

// Threads made by NativeThread run with cancellation disabled; a window enables deferred
// cancellation for the blocking call inside it (and acts on a pending request at once).
// Other threads keep their own setting. Call Done once the blocking call has returned: a
// window destroyed without it is being unwound by cancellation.
class CancellationWindow {
public:
    CancellationWindow();
    CancellationWindow(const CancellationWindow&) = delete;
    CancellationWindow& operator=(const CancellationWindow&) = delete;

    void Done() { restore_.done = true; }

private:
    // A member, so that it is also undone when cancellation acts inside the constructor.
    struct Restore {
        int previous = 0;
        bool done = false;
        ~Restore();
    } restore_;
};

// Blocks while the NativeThread that calls it is suspended; returns at once in other threads.
// A cancellation point.
void PassSuspensionPoint();

// Initialises a condition variable whose timed waits measure CLOCK_MONOTONIC; false on failure.
bool InitMonotonicCondition(pthread_cond_t& condition);

// The CLOCK_MONOTONIC time `milliseconds` from now.
timespec MonotonicDeadline(uint32_t milliseconds);

// With `mutex` held: waits on `condition` (made by InitMonotonicCondition) until `done()` holds
// or `timeoutMs` has passed (kWaitInfinite: no limit). Answers done().
template <typename Done>
bool WaitOnCondition(pthread_cond_t& condition, pthread_mutex_t& mutex, uint32_t timeoutMs, Done done) {
    if (timeoutMs == kWaitInfinite) {
        while (!done()) pthread_cond_wait(&condition, &mutex);
        return true;
    }
    const timespec deadline = MonotonicDeadline(timeoutMs);
    while (!done()) {
        if (pthread_cond_timedwait(&condition, &mutex, &deadline) == ETIMEDOUT) break;
    }
    return done();
}

}  // namespace platform::posix
