/*
 * A flag guarded by a mutex, with a condition variable to wake waiters: Set raises the flag, and
 * Wait lowers it before letting go of the mutex. Several Sets before a Wait therefore count as
 * one. Create is the way in and gives null when the condition cannot be initialised.
 */
#include "platform/AutoResetEvent.h"

#include "platform/posix/ThreadControl.h"

namespace platform {

using posix::CancellationWindow;
using posix::MutexGuard;

struct AutoResetEvent::State {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition;
    bool signalled = false;
    // Tells the destructor whether the condition was initialised, since destroying one that never
    // was is undefined.
    bool conditionReady = false;

    ~State() {
        if (conditionReady) pthread_cond_destroy(&condition);
        pthread_mutex_destroy(&mutex);
    }
};

std::unique_ptr<AutoResetEvent> AutoResetEvent::Create() {
    auto state = std::make_unique<State>();
    if (!posix::InitMonotonicCondition(state->condition)) return nullptr;
    state->conditionReady = true;
    return std::unique_ptr<AutoResetEvent>(new AutoResetEvent(std::move(state)));
}

AutoResetEvent::AutoResetEvent(std::unique_ptr<State> state) : state_(std::move(state)) {}

AutoResetEvent::~AutoResetEvent() = default;

void AutoResetEvent::Set() {
    MutexGuard lock(state_->mutex);
    state_->signalled = true;
    pthread_cond_signal(&state_->condition);
}

bool AutoResetEvent::Wait(uint32_t timeoutMs) {
    posix::PassSuspensionPoint();
    bool signalled = false;
    {
        CancellationWindow window;
        MutexGuard lock(state_->mutex);
        signalled =
            posix::WaitOnCondition(state_->condition, state_->mutex, timeoutMs, [this] { return state_->signalled; });
        // Lowered while the mutex is still held, so a second waiter cannot take the same signal.
        state_->signalled = false;
        window.Done();
    }
    posix::PassSuspensionPoint();
    return signalled;
}

}  // namespace platform
