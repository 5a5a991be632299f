// The hit push thread: drains the process-wide hit queue into the statistics database.
#pragma once

#include <cstddef>

#include "threads/CZR_Thread.h"

// Its log texts call it the "CPushDB" thread. Once started it polls the queue every 30 ms
// while it is empty, inserts queued hits one after the other without pausing, and ends
// within one pass after a stop request.
//
// The worker of a holder with a store of its own (the recording library's) drains that holder
// instead: everything queued, up to kBatchMost hits, inserted one statement per hit and committed
// in one transaction, the hits leaving the queue only once committed; a store that cannot be
// opened or written is tried again after 30 ms, the hits staying queued. That worker never polls:
// while nothing is queued (or until its next attempt) it sleeps on the holder's condition, which
// a queued hit or a stop request ends.
class CHitQueue;

class CHITStatisticThread : public CZR_Thread {
public:
    static constexpr std::size_t kBatchMost = 1000;

    // `holder`: the holder to drain; null for the process-wide one.
    explicit CHITStatisticThread(CHitQueue* holder = nullptr) : m_holder(holder) {}
    // Stops a running thread before this part of the object goes (see CZR_Thread).
    ~CHITStatisticThread() override;

    // The thread's body; answers 0.
    int Run() override;
    // Wakes the worker of a holder from its wait, so that it sees the stop request at once.
    void OnStop() override;

private:
    // The body for a holder with a store of its own.
    void DrainHolder();

    CHitQueue* const m_holder;
};
