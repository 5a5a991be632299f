#include "threads/CHitQueue.h"

#include "files/DiagnosticLog.h"
#include "hit/HitColumns.h"
#include "store/zr_StatisticDB.h"

namespace {

std::mutex g_instanceLock;
std::unique_ptr<CHitQueue> g_instance;

}  // namespace

CHitQueue::CHitQueue() = default;

CHitQueue::~CHitQueue() {
    // A started worker reaches the store and this queue: it ends before either goes.
    // Stopping an idle worker waits for nothing and logs nothing.
    m_worker.Stop();
    zr_StatisticDB::ReleaseInstance();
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
    current->m_worker.Stop();
    std::unique_ptr<CHitQueue> released;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        released = std::move(g_instance);
    }
}

HitStatis CHitQueue::GetData() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_queue.empty()) return HitStatis {};
    const std::unique_ptr<HitStatis> taken = std::move(m_queue.front());
    m_queue.pop_front();
    LogPrintA("GetData() Write to DB action_id = [%s],number = [%s] ", taken->action_id.c_str(),
              taken->number.c_str());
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
