// The hit queue holder: pending hits in arrival order behind a mutex, with the worker thread
// that drains them; its destruction releases the statistics store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "hit/HitStatis.h"
#include "threads/CHITStatisticThread.h"

class zr_StatisticDB;

// The program's holder (default constructor) is the process-wide instance, whose worker is idle
// until started; the program itself never starts it and never queues a hit. A holder made with a
// store of its own (the recording library's) is filled with PutData; its worker drains it into
// that store, committing every hit it takes in one transaction, and keeps a hit queued until it
// is committed.
class CHitQueue {
public:
    // Empty queues and an idle worker.
    CHitQueue();
    // A holder that keeps at most `limit` hits and whose worker drains it into `store`, which
    // must outlive the holder's worker. `committed` is called on the worker thread after every
    // commit.
    CHitQueue(zr_StatisticDB& store, std::size_t limit, std::function<void()> committed);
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

    // Holders with a store of their own:
    // Appends `hit` (its id and create_time are the store's to assign); false, and nothing
    // queued, when the holder already holds its limit of hits. Never waits for the worker.
    bool PutData(HitStatis hit);
    // Starts the worker (false when no thread could be made; true when it runs already).
    bool StartWorker();
    // Stops the worker and waits for it: at most one store attempt (bounded by the store's
    // busy time-out); a worker waiting for hits or for its next attempt is woken at once.
    void StopWorker();
    // Hits put so far (the number a later WaitCommitted waits for).
    std::uint64_t PutCount();
    // Waits until at least `count` hits are committed; false when `deadline` came first.
    bool WaitCommitted(std::uint64_t count, std::chrono::steady_clock::time_point deadline);
    // Hits queued and not yet committed.
    std::size_t PendingCount();
    // Transactions committed so far.
    std::uint64_t CommitCount();

private:
    // Tests queue hits, count them and reach the worker through this peer; the program does not.
    friend class CHitQueueTestPeer;

    // True while the process-wide instance exists.
    static bool HasInstance();

    // The worker of a holder with a store of its own: copies of the oldest `most` queued hits,
    // left in the queue.
    std::vector<HitStatis> PeekData(std::size_t most);
    // Drops the `count` oldest hits, committed by the worker.
    void CommitFront(std::size_t count);
    // The worker's only waits, without any periodic wake-up: until a hit is queued, or with
    // `retry` (a store attempt failed) until that time has passed; either ends at once when the
    // worker is asked to stop (WakeWorkerToStop).
    void WaitForWork();
    void WaitToRetry(std::chrono::milliseconds retry);
    // Ends the worker's wait for good (until the next StartWorker).
    void WakeWorkerToStop();
    friend class CHITStatisticThread;

    std::deque<std::unique_ptr<HitStatis>> m_queue;        // oldest at the front
    std::deque<std::unique_ptr<HitStatis>> m_secondQueue;  // nothing fills it
    std::mutex m_lock;                                     // guards both queues and the counts
    zr_StatisticDB* m_store = nullptr;                     // null: the process-wide store
    std::size_t m_limit = 0;                               // with m_store: the most hits held
    std::function<void()> m_committed;
    std::condition_variable m_committedChanged;
    std::condition_variable m_workChanged;  // a hit queued, or the worker asked to stop
    bool m_workerStopAsked = false;
    std::uint64_t m_putCount = 0;
    std::uint64_t m_committedCount = 0;
    std::uint64_t m_commits = 0;
    CHITStatisticThread m_worker;
};
