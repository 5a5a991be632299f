#include "platform/NativeThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/SuspendCount.h"
#include "platform/posix/ThreadControl.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace platform {

using posix::CancellationWindow;
using posix::MutexGuard;

// Shared by the object and its thread, so that either may go first.
struct NativeThreadState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;  // guards the fields up to `finished`
    pthread_cond_t changed;                             // broadcast on every change of them
    bool conditionReady = false;

    NativeThread::Entry entry = nullptr;
    void* arg = nullptr;
    pid_t tid = 0;
    bool tidKnown = false;
    SuspendCount suspension;
    int priority = kThreadPriorityNormal;
    bool priorityStored = false;
    bool finished = false;

    pthread_mutex_t joinMutex = PTHREAD_MUTEX_INITIALIZER;  // guards `handle` and `released`
    pthread_t handle{};
    bool released = false;  // joined or detached: `handle` is no longer valid

    ~NativeThreadState() {
        if (conditionReady) pthread_cond_destroy(&changed);
        pthread_mutex_destroy(&mutex);
        pthread_mutex_destroy(&joinMutex);
    }
};

namespace {

thread_local NativeThreadState* t_current = nullptr;

// Win32 priority to an offset of the thread's nice value (lower nice runs first).
int NiceOffset(int priority) {
    if (priority <= kThreadPriorityIdle) return 19;
    if (priority >= kThreadPriorityTimeCritical) return -20;
    return -5 * std::clamp(priority, kThreadPriorityLowest, kThreadPriorityHighest);
}

// Linux keeps a nice value per thread; the new thread inherited its creator's.
void ApplyPriority(pid_t tid, int priority) {
    const int offset = NiceOffset(priority);
    if (offset == 0) return;
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (current == -1 && errno != 0) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::clamp(current + offset, -20, 19));
}

// The body of every thread: publishes its identifier, waits at the start gate, runs the entry.
void* ThreadMain(void* raw) {
    std::shared_ptr<NativeThreadState> state;
    {
        std::unique_ptr<std::shared_ptr<NativeThreadState>> box(static_cast<std::shared_ptr<NativeThreadState>*>(raw));
        state = std::move(*box);
    }
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    t_current = state.get();

    // Marks the thread finished however it leaves: by returning or by cancellation.
    struct FinishMark {
        NativeThreadState& s;
        ~FinishMark() {
            t_current = nullptr;
            MutexGuard lock(s.mutex);
            s.finished = true;
            pthread_cond_broadcast(&s.changed);
        }
    } mark{*state};

    int priority = kThreadPriorityNormal;
    bool hasPriority = false;
    {
        MutexGuard lock(state->mutex);
        state->tid = gettid();
        state->tidKnown = true;
        pthread_cond_broadcast(&state->changed);
    }
    posix::PassSuspensionPoint();  // the start gate: wait for the first Resume
    {
        MutexGuard lock(state->mutex);
        priority = state->priority;
        hasPriority = state->priorityStored;
    }
    if (hasPriority) ApplyPriority(gettid(), priority);
    state->entry(state->arg);
    return nullptr;
}

}  // namespace

namespace posix {

CancellationWindow::CancellationWindow() {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &restore_.previous);
    pthread_testcancel();
}

CancellationWindow::Restore::~Restore() {
#if defined(__SANITIZE_ADDRESS__)
    // Cancellation unwinds without a throw, so AddressSanitizer is not told that the frames
    // being left will not return; tell it here, before the callers' cleanups run.
    if (!done) __asan_handle_no_return();
#endif
    pthread_setcancelstate(previous, nullptr);
}

void PassSuspensionPoint() {
    NativeThreadState* state = t_current;
    if (state == nullptr) return;
    CancellationWindow window;
    MutexGuard lock(state->mutex);
    while (state->suspension.suspended()) pthread_cond_wait(&state->changed, &state->mutex);
    window.Done();
}

bool InitMonotonicCondition(pthread_cond_t& condition) {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return false;
    const bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&condition, &attr) == 0;
    pthread_condattr_destroy(&attr);
    return ok;
}

timespec MonotonicDeadline(uint32_t milliseconds) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += static_cast<time_t>(milliseconds / 1000);
    t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}  // namespace posix

std::unique_ptr<NativeThread> NativeThread::CreateSuspended(Entry entry, void* arg) {
    auto state = std::make_shared<NativeThreadState>();
    if (!posix::InitMonotonicCondition(state->changed)) return nullptr;
    state->conditionReady = true;
    state->entry = entry;
    state->arg = arg;

    auto box = std::make_unique<std::shared_ptr<NativeThreadState>>(state);
    {
        MutexGuard lock(state->joinMutex);
        if (pthread_create(&state->handle, nullptr, &ThreadMain, box.get()) != 0) return nullptr;
    }
    box.release();  // the thread owns it now
    {
        // Wait for the identifier, so that Id() answers at once like CreateThread.
        MutexGuard lock(state->mutex);
        while (!state->tidKnown && !state->finished) pthread_cond_wait(&state->changed, &state->mutex);
    }
    return std::unique_ptr<NativeThread>(new NativeThread(std::move(state)));
}

NativeThread::NativeThread(std::shared_ptr<NativeThreadState> state) : state_(std::move(state)) {}

NativeThread::~NativeThread() {
    bool finished = false;
    {
        MutexGuard lock(state_->mutex);
        finished = state_->finished;
    }
    MutexGuard lock(state_->joinMutex);
    if (state_->released) return;
    // A finished thread is collected; a running one goes on by itself.
    if (finished)
        pthread_join(state_->handle, nullptr);
    else
        pthread_detach(state_->handle);
    state_->released = true;
}

uint32_t NativeThread::Id() const {
    MutexGuard lock(state_->mutex);
    return static_cast<uint32_t>(state_->tid);
}

bool NativeThread::SetPriority(int priority) {
    MutexGuard lock(state_->mutex);
    if (state_->suspension.resumedOnce()) return false;
    state_->priority = priority;
    state_->priorityStored = true;
    return true;
}

int32_t NativeThread::Resume() {
    MutexGuard lock(state_->mutex);
    bool released = false;
    const int32_t previous = state_->suspension.Resume(released);
    if (released) pthread_cond_broadcast(&state_->changed);
    return previous;
}

int32_t NativeThread::Suspend() {
    MutexGuard lock(state_->mutex);
    return state_->suspension.Suspend();
}

bool NativeThread::Join(uint32_t timeoutMs) {
    {
        MutexGuard lock(state_->mutex);
        if (!posix::WaitOnCondition(state_->changed, state_->mutex, timeoutMs, [this] { return state_->finished; }))
            return false;
    }
    MutexGuard lock(state_->joinMutex);
    if (!state_->released) {
        pthread_join(state_->handle, nullptr);
        state_->released = true;
    }
    return true;
}

void NativeThread::Cancel() {
    MutexGuard lock(state_->joinMutex);
    if (!state_->released) pthread_cancel(state_->handle);
}

void ThreadSleepMs(uint32_t milliseconds) {
    posix::PassSuspensionPoint();
    {
        CancellationWindow window;
        if (milliseconds == kWaitInfinite) {
            for (;;) {
                timespec hour{3600, 0};
                nanosleep(&hour, nullptr);
            }
        }
        const timespec deadline = posix::MonotonicDeadline(milliseconds);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
        window.Done();
    }
    posix::PassSuspensionPoint();
}

}  // namespace platform
