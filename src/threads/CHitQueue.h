// The hit queue holder: pending hits in arrival order behind a mutex, with the worker thread
// that drains them; its destruction releases the statistics store.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "hit/HitStatis.h"
#include "threads/CHITStatisticThread.h"

// The worker is idle until started, and always serves the process-wide instance.
// The program itself never starts the worker and never queues a hit.
class CHitQueue {
public:
    // Empty queues and an idle worker.
    CHitQueue();
    // Stops and joins a started worker, then releases the statistics store instance
    // and deletes the hits still queued.
    ~CHitQueue();
    CHitQueue(const CHitQueue&) = delete;
    CHitQueue& operator=(const CHitQueue&) = delete;

    // The process-wide instance, created on first use.
    static CHitQueue* GetInstance();
    // Destroys the process-wide instance and clears it; nothing happens without one.
    // A started worker is stopped before the instance is cleared, so that it cannot make
    // a new one on its way out.
    static void ReleaseInstance();

    // Takes the oldest queued hit out of the queue and answers a copy of it without `id` and
    // `create_time`. The caller checks first that a hit is queued; on an empty queue the
    // answer is an empty record.
    HitStatis GetData();
    // True when at least one hit is queued.
    bool HasPendingHits();

private:
    // Tests queue hits, count them and reach the worker through this peer; the program does not.
    friend class CHitQueueTestPeer;

    // True while the process-wide instance exists.
    static bool HasInstance();

    std::deque<std::unique_ptr<HitStatis>> m_queue;        // oldest at the front
    std::deque<std::unique_ptr<HitStatis>> m_secondQueue;  // nothing fills it
    std::mutex m_lock;                                     // guards both queues
    CHITStatisticThread m_worker;
};
