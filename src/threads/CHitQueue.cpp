/*
 * Holds hits in arrival order between the threads that put them and the worker that stores them.
 * PutData appends and wakes the worker, which copies the front with PeekData, commits the copies
 * and calls CommitFront to drop them and wake WaitCommitted. One mutex guards the queue, the
 * running totals and the stop flag, and two conditions signal new work and finished commits. The
 * process-wide instance has its own lock, which is never held while a worker is joined.
 */
#include "threads/CHitQueue.h"

#include <algorithm>

#include "files/DiagnosticLog.h"
#include "hit/HitColumns.h"
#include "store/zr_StatisticDB.h"

namespace {

std::mutex g_instanceLock;
std::unique_ptr<CHitQueue> g_instance;

}  // namespace

CHitQueue::CHitQueue() = default;

CHitQueue::CHitQueue(zr_StatisticDB& store, std::size_t limit, std::function<void()> committed)
    : m_store(&store), m_limit(limit), m_committed(std::move(committed)), m_worker(this) {}

CHitQueue::~CHitQueue() {
    // A started worker reaches the store and this queue: it ends before either goes.
    // Stopping an idle worker waits for nothing and logs nothing.
    m_worker.Stop();
    // A store passed to the constructor belongs to the caller and is left alone.
    if (m_store == nullptr) zr_StatisticDB::ReleaseInstance();
    m_queue.clear();
    m_secondQueue.clear();
}

CHitQueue* CHitQueue::GetInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) g_instance = std::make_unique<CHitQueue>();
    return g_instance.get();
}

bool CHitQueue::HasInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    return g_instance != nullptr;
}

void CHitQueue::ReleaseInstance() {
    CHitQueue* current = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        current = g_instance.get();
    }
    if (current == nullptr) return;
    // Joined without g_instanceLock: the worker's loop calls GetInstance, which takes that lock,
    // so joining under it could deadlock.
    current->m_worker.Stop();
    std::unique_ptr<CHitQueue> released;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        // Only the pointer moves under the lock; the holder is destroyed when `released` leaves
        // scope, after the lock is free.
        released = std::move(g_instance);
    }
}

HitStatis CHitQueue::GetData() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_queue.empty()) return HitStatis{};
    const std::unique_ptr<HitStatis> taken = std::move(m_queue.front());
    m_queue.pop_front();
    LogPrintA("GetData() Write to DB action_id = [%s],number = [%s] ", taken->action_id.c_str(), taken->number.c_str());
    // The fields its producer filled; id and create_time are the store's to assign.
    HitStatis copy;
    for (const HitColumn& column : kHitColumns)
        if (!column.assignedByStore) copy.*column.field = (*taken).*column.field;
    return copy;
}

bool CHitQueue::HasPendingHits() {
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_queue.empty();
}

bool CHitQueue::PutData(HitStatis hit) {
    hit.id.clear();
    hit.create_time.clear();
    auto record = std::make_unique<HitStatis>(std::move(hit));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Hits being written still count, as they stay queued until committed. The default
        // holder's limit is 0, so it refuses every put.
        if (m_queue.size() >= m_limit) return false;
        m_queue.push_back(std::move(record));
        ++m_putCount;
    }
    m_workChanged.notify_one();
    return true;
}

bool CHitQueue::StartWorker() {
    if (m_worker.IsRunning()) return true;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Cleared before the thread starts: a flag left from the last stop would make WaitForWork
        // return at once on an empty queue, and the worker would spin.
        m_workerStopAsked = false;
    }
    return m_worker.Start();
}

void CHitQueue::StopWorker() { m_worker.Stop(); }

void CHitQueue::WaitForWork() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_workChanged.wait(guard, [this] { return m_workerStopAsked || !m_queue.empty(); });
}

void CHitQueue::WaitToRetry(std::chrono::milliseconds retry) {
    std::unique_lock<std::mutex> guard(m_lock);
    // A newly queued hit does not end this wait, so steady puts cannot turn a failing store into a
    // tight retry loop.
    m_workChanged.wait_for(guard, retry, [this] { return m_workerStopAsked; });
}

void CHitQueue::WakeWorkerToStop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set under m_lock so that a worker between testing its predicate and falling asleep
        // cannot miss the wake-up.
        m_workerStopAsked = true;
    }
    m_workChanged.notify_all();
}

std::uint64_t CHitQueue::PutCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_putCount;
}

bool CHitQueue::WaitCommitted(std::uint64_t count, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(m_lock);
    // Totals suffice because hits commit in the order they were put: after 5 puts committed as 3
    // and then 2, a wait for 5 ends with the second commit.
    return m_committedChanged.wait_until(guard, deadline, [&] { return m_committedCount >= count; });
}

std::size_t CHitQueue::PendingCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

std::uint64_t CHitQueue::CommitCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commits;
}

std::vector<HitStatis> CHitQueue::PeekData(std::size_t most) {
    std::vector<HitStatis> copies;
    std::lock_guard<std::mutex> guard(m_lock);
    const std::size_t count = std::min(most, m_queue.size());
    copies.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const HitStatis& queued = *m_queue[i];
        LogPrintA("GetData() Write to DB action_id = [%s],number = [%s] ", queued.action_id.c_str(),
                  queued.number.c_str());
        copies.push_back(queued);
    }
    return copies;
}

void CHitQueue::CommitFront(std::size_t count) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        count = std::min(count, m_queue.size());
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(count));
        m_committedCount += count;
        ++m_commits;
    }
    m_committedChanged.notify_all();
    // Called after m_lock is released, so the callback may use methods such as PendingCount, which
    // lock the same non-recursive mutex.
    if (m_committed) m_committed();
}
