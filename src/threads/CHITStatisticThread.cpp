/*
 * Moves queued hits into the statistics store on a worker thread, in one of two ways. Without a
 * holder, Run polls the process-wide queue and takes hits out one at a time to insert them. With
 * one, DrainHolder copies a batch, writes it in one transaction and only then drops it from the
 * queue. Both open the store before they read a hit.
 */
#include "threads/CHITStatisticThread.h"

#include "files/DiagnosticLog.h"
#include "store/zr_StatisticDB.h"
#include "threads/CHitQueue.h"

namespace {

constexpr uint32_t kPollMs = 30;

}  // namespace

// The base destructor's OnStop call can no longer reach the override here, so a worker asleep on
// the holder's condition would never wake and the join would hang.
CHITStatisticThread::~CHITStatisticThread() { Stop(); }

void CHITStatisticThread::OnStop() {
    if (m_holder != nullptr) m_holder->WakeWorkerToStop();
}

int CHITStatisticThread::Run() {
    if (WaitForStop(kPollMs)) return 0;
    LogPrintW(L"CPushDB Thread Start");
    if (m_holder != nullptr) {
        DrainHolder();
    } else if (IsRunning()) {
        for (;;) {
            CHitQueue* queue = CHitQueue::GetInstance();
            if (queue->HasPendingHits() && IsRunning()) {
                if (!zr_StatisticDB::GetInstance()->OpenDB()) {
                    LogPrintA(" CHITStatisticThread::Run( void )    DB was not open");
                    SleepMs(kPollMs);
                    continue;
                }
                const HitStatis hit = queue->GetData();
                if (zr_StatisticDB::GetInstance()->InstallStatisOperationTable(hit))
                    LogPrintW(L"zr_StatisticDB::GetInstance()->InstallStatisOperationTable Success");
                else
                    LogPrintW(L"zr_StatisticDB::GetInstance()->InstallStatisOperationTable Fail");
                continue;
            }
            SleepMs(kPollMs);
            if (!IsRunning()) break;
        }
    }
    LogPrintW(L"CPushDB Thread Finish");
    return 0;
}

void CHITStatisticThread::DrainHolder() {
    zr_StatisticDB& store = *m_holder->m_store;
    while (IsRunning()) {
        if (!m_holder->HasPendingHits()) {
            m_holder->WaitForWork();
            continue;
        }
        if (!store.OpenDB()) {
            LogPrintA(" CHITStatisticThread::Run( void )    DB was not open");
            m_holder->WaitToRetry(std::chrono::milliseconds(kPollMs));
            continue;
        }
        // With 2500 hits queued, successive passes take 1000, 1000 and 500.
        const std::vector<HitStatis> batch = m_holder->PeekData(kBatchMost);
        if (store.InstallStatisOperationTable(batch)) {
            // Hits put during the insert joined at the back, so the first batch.size() entries are
            // still the ones just committed.
            m_holder->CommitFront(batch.size());
            LogPrintW(L"zr_StatisticDB::GetInstance()->InstallStatisOperationTable Success");
        } else {
            // Busy or failing store: the hits stay queued for the next try.
            LogPrintW(L"zr_StatisticDB::GetInstance()->InstallStatisOperationTable Fail");
            m_holder->WaitToRetry(std::chrono::milliseconds(kPollMs));
        }
    }
}
