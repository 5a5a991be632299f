// An unnamed auto-reset event: one Set releases one wait, then the event is clear again.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Clock.h"

namespace platform {

class AutoResetEvent {
public:
    // A new event, not signalled; null when the system cannot make one.
    static std::unique_ptr<AutoResetEvent> Create();
    ~AutoResetEvent();
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    // Signals the event; it stays signalled until one wait consumes it.
    void Set();

    // Waits at most `timeoutMs` milliseconds (kWaitInfinite: without limit) for the event.
    // True when it was signalled (and is clear again), false on time-out.
    // In a thread made by NativeThread this is a cancellation point and a suspension
    // point (see NativeThread).
    bool Wait(uint32_t timeoutMs);

private:
    struct State;
    explicit AutoResetEvent(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform
