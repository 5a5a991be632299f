#include "platform/NativeThread.h"

#include <process.h>

#include <algorithm>

#include "platform/SuspendCount.h"
#include "platform/win32/ThreadControl.h"

namespace platform {

using win32::ScopedHandle;

// Shared by the object and its thread, so that either may go first.
struct NativeThreadState {
    SRWLOCK lock = SRWLOCK_INIT;                           // guards the fields below it
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;  // woken on every change of them

    NativeThread::Entry entry = nullptr;
    void* arg = nullptr;
    SuspendCount suspension;
    int priority = kThreadPriorityNormal;
    bool priorityStored = false;
    bool cancelled = false;

    ScopedHandle cancelEvent;  // manual-reset, signalled by Cancel
    ScopedHandle thread;       // the system's thread; closing it lets the thread run on
    DWORD id = 0;
};

namespace {

// Holds the state's lock for its lifetime.
class StateLock {
public:
    explicit StateLock(NativeThreadState& state) : lock_(state.lock) { AcquireSRWLockExclusive(&lock_); }
    ~StateLock() { ReleaseSRWLockExclusive(&lock_); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    SRWLOCK& lock_;
};

// What unwinds a cancelled thread; only ThreadMain catches it on purpose.
struct ThreadCancelled {};

thread_local NativeThreadState* t_current = nullptr;

// The Win32 priority a thread can take: the scale's values, others clamped to its range.
int SystemPriority(int priority) {
    if (priority <= kThreadPriorityIdle) return THREAD_PRIORITY_IDLE;
    if (priority >= kThreadPriorityTimeCritical) return THREAD_PRIORITY_TIME_CRITICAL;
    return std::clamp(priority, kThreadPriorityLowest, kThreadPriorityHighest);
}

// Started through the runtime (_beginthreadex), so that the thread's runtime state is set up.
unsigned __stdcall ThreadMain(void* raw) {
    std::shared_ptr<NativeThreadState> state;
    {
        std::unique_ptr<std::shared_ptr<NativeThreadState>> box(static_cast<std::shared_ptr<NativeThreadState>*>(raw));
        state = std::move(*box);
    }
    t_current = state.get();
    try {
        win32::PassSuspensionPoint();  // the start gate: wait for the first Resume
        int priority = kThreadPriorityNormal;
        bool hasPriority = false;
        {
            StateLock lock(*state);
            priority = state->priority;
            hasPriority = state->priorityStored;
        }
        // Best effort, like the system's own answer to a refused priority.
        if (hasPriority) SetThreadPriority(GetCurrentThread(), SystemPriority(priority));
        state->entry(state->arg);
    } catch (const ThreadCancelled&) {}
    t_current = nullptr;
    return 0;
}

}  // namespace

namespace win32 {

void PassSuspensionPoint() {
    NativeThreadState* state = t_current;
    if (state == nullptr) return;
    StateLock lock(*state);
    while (state->suspension.suspended() && !state->cancelled)
        SleepConditionVariableSRW(&state->changed, &state->lock, INFINITE, 0);
    if (state->cancelled) throw ThreadCancelled{};
}

HANDLE CurrentCancelEvent() { return t_current != nullptr ? t_current->cancelEvent.get() : nullptr; }

void ActOnCancellation() { throw ThreadCancelled{}; }

}  // namespace win32

std::unique_ptr<NativeThread> NativeThread::CreateSuspended(Entry entry, void* arg) {
    auto state = std::make_shared<NativeThreadState>();
    state->entry = entry;
    state->arg = arg;
    state->cancelEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->cancelEvent.valid()) return nullptr;

    auto box = std::make_unique<std::shared_ptr<NativeThreadState>>(state);
    // The thread runs at once but waits at its start gate until the suspend count reaches 0.
    unsigned id = 0;
    {
        StateLock lock(*state);
        state->thread.Reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ThreadMain, box.get(), 0, &id)));
        if (!state->thread.valid()) return nullptr;
        state->id = id;
    }
    box.release();  // the thread owns it now
    return std::unique_ptr<NativeThread>(new NativeThread(std::move(state)));
}

NativeThread::NativeThread(std::shared_ptr<NativeThreadState> state) : state_(std::move(state)) {}

// Closing the handle (with the state's last owner) lets a running thread run on.
NativeThread::~NativeThread() = default;

uint32_t NativeThread::Id() const {
    StateLock lock(*state_);
    return state_->id;
}

bool NativeThread::SetPriority(int priority) {
    StateLock lock(*state_);
    if (state_->suspension.resumedOnce()) return false;
    state_->priority = priority;
    state_->priorityStored = true;
    return true;
}

int32_t NativeThread::Resume() {
    StateLock lock(*state_);
    bool released = false;
    const int32_t previous = state_->suspension.Resume(released);
    if (released) WakeAllConditionVariable(&state_->changed);
    return previous;
}

int32_t NativeThread::Suspend() {
    StateLock lock(*state_);
    return state_->suspension.Suspend();
}

bool NativeThread::Join(uint32_t timeoutMs) {
    return WaitForSingleObject(state_->thread.get(), timeoutMs) == WAIT_OBJECT_0;
}

void NativeThread::Cancel() {
    StateLock lock(*state_);
    state_->cancelled = true;
    SetEvent(state_->cancelEvent.get());
    WakeAllConditionVariable(&state_->changed);
}

void ThreadSleepMs(uint32_t milliseconds) {
    win32::PassSuspensionPoint();
    if (const HANDLE cancel = win32::CurrentCancelEvent()) {
        if (WaitForSingleObject(cancel, milliseconds) == WAIT_OBJECT_0) win32::ActOnCancellation();
    } else {
        Sleep(milliseconds);
    }
    win32::PassSuspensionPoint();
}

}  // namespace platform
