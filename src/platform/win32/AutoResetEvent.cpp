/*
 * An event that releases one waiter per signal, with waits that the waiting thread's cancellation
 * can also end. Create makes the kernel event before it builds the object, so Set and Wait can
 * rely on its handle.
 */
#include "platform/AutoResetEvent.h"

#include "platform/win32/ThreadControl.h"

namespace platform {

using win32::ScopedHandle;

struct AutoResetEvent::State {
    ScopedHandle event;
};

std::unique_ptr<AutoResetEvent> AutoResetEvent::Create() {
    auto state = std::make_unique<State>();
    // Auto-reset and initially unsignalled. Signals do not add up: two Sets before a wait release
    // one waiter.
    state->event.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!state->event.valid()) return nullptr;
    return std::unique_ptr<AutoResetEvent>(new AutoResetEvent(std::move(state)));
}

AutoResetEvent::AutoResetEvent(std::unique_ptr<State> state) : state_(std::move(state)) {}

AutoResetEvent::~AutoResetEvent() = default;

void AutoResetEvent::Set() { SetEvent(state_->event.get()); }

bool AutoResetEvent::Wait(uint32_t timeoutMs) {
    win32::PassSuspensionPoint();
    bool signalled = false;
    if (const HANDLE cancel = win32::CurrentCancelEvent()) {
        // The event comes first: when both are signalled the event is consumed and the
        // cancellation acts at the next point.
        const HANDLE handles[2] = {state_->event.get(), cancel};
        const DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
        if (result == WAIT_OBJECT_0 + 1) win32::ActOnCancellation();
        // A timeout, a failed wait and a cancellation that returns here all give false.
        signalled = result == WAIT_OBJECT_0;
    } else {
        signalled = WaitForSingleObject(state_->event.get(), timeoutMs) == WAIT_OBJECT_0;
    }
    win32::PassSuspensionPoint();
    return signalled;
}

}  // namespace platform
