// The hit queue's test peer: queues hits, counts them and reaches the worker, none of which the
// program itself does.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "threads/CHitQueue.h"

class CHitQueueTestPeer {
public:
    static void QueueHit(CHitQueue& queue, const HitStatis& hit) {
        std::lock_guard<std::mutex> guard(queue.m_lock);
        queue.m_queue.push_back(std::make_unique<HitStatis>(hit));
    }
    static size_t PendingHits(CHitQueue& queue) {
        std::lock_guard<std::mutex> guard(queue.m_lock);
        return queue.m_queue.size();
    }
    static CHITStatisticThread& Worker(CHitQueue& queue) { return queue.m_worker; }
    // True while the process-wide instance exists.
    static bool HasInstance() { return CHitQueue::HasInstance(); }
};
