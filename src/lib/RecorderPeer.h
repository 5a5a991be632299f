// The recording library's peer for tests and benchmarks: counts of the handle's queue that the
// C interface does not show.
#pragma once

#include <chrono>
#include <cstdint>

#include "lib/Recorder.h"
#include "threads/CHitQueue.h"

class RecorderPeer {
public:
    static std::uint64_t Commits(Recorder& r) { return r.queue_ ? r.queue_->CommitCount() : 0; }
    static std::uint64_t PutCount(Recorder& r) { return r.queue_ ? r.queue_->PutCount() : 0; }
    // Waits until `count` hits are committed (at most a minute).
    static bool WaitCommitted(Recorder& r, std::uint64_t count) {
        return r.queue_ && r.queue_->WaitCommitted(count, std::chrono::steady_clock::now() + std::chrono::minutes(1));
    }
};
