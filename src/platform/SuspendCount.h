// Win32's suspend counting, the policy every backend's NativeThread keeps under its own lock:
// a thread starts with count 1, Resume lowers and Suspend raises the count, each answering the
// count before the call, and the thread runs while the count is 0.
#pragma once

#include <cstdint>

#include "platform/NativeThread.h"

namespace platform {

class SuspendCount {
public:
    // Lowers the count by one (not below 0); answers the count before the call. True in
    // `released` when this call brought the count to 0: the backend then wakes the thread.
    int32_t Resume(bool& released) {
        const int32_t previous = count_;
        released = previous > 0 && --count_ == 0;
        if (released) resumedOnce_ = true;
        return previous;
    }
    // Raises the count by one; kSuspendCountFailed when it is at kMaximumSuspendCount already.
    int32_t Suspend() {
        const int32_t previous = count_;
        if (previous >= kMaximumSuspendCount) return kSuspendCountFailed;
        ++count_;
        return previous;
    }
    // True while the thread must stay at its suspension point.
    bool suspended() const { return count_ > 0; }
    // True once the count has reached 0 (the thread has started).
    bool resumedOnce() const { return resumedOnce_; }

private:
    int32_t count_ = 1;
    bool resumedOnce_ = false;
};

}  // namespace platform
