// The statistics store: the process-wide owner of Zodirir_ivu.db and its one table.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/InstallSettings.h"
#include "hit/HitStatis.h"

class CppSQLite3DB;
class CppSQLite3Query;
namespace platform {
class ExclusiveFileLock;
}

// No operation lets an exception reach its caller: failures answer false, 0, nothing or an
// empty list and are reported to the diagnostic log.
class zr_StatisticDB {
public:
    // The process-wide instance, created closed on first use.
    static zr_StatisticDB* GetInstance();
    // Unloads and deletes the instance; nothing happens without one. Only when no other
    // thread can still reach the store.
    static void ReleaseInstance();

    // A store of its own, opened with `settings` rather than the run's (for the recording
    // library, whose handles each keep the settings they were opened with).
    // `busyTimeoutMs` bounds each wait for a lock another connection holds, and each wait for a
    // writer's turn.
    explicit zr_StatisticDB(InstallSettings settings, int busyTimeoutMs);

    // One budget of kRunBudgetMs for all of a run's work on this store from now on (the time spent
    // elsewhere, such as on the upload's exchange, does not count): each wait for a writer's turn
    // and each wait for a lock another connection holds ends when the budget is spent, so a writer
    // stalled inside its commit holds the run that long at most. Once it is spent, or an open met a
    // store another connection holds, the store is not opened again (the upload's select answers
    // at once). Call before other threads use the store.
    void StartRunBudget();
    // One writer's turn (10 s) and one busy wait (60 s): all a run waits on the store.
    static constexpr std::uint32_t kRunBudgetMs = 70000;

    // True when the database is open (at once when it already was). Opens it with OpenStore
    // (StoreAccess::Create), then makes the table when missing.
    bool OpenDB();
    // Closes the connection and frees the connection object and the lock; the instance
    // cannot be opened again afterwards.
    void UnloadDB();

    // Rows changed by `sql`; 0 for an empty text or on any failure.
    int ExecuteDML(const std::string& sql);
    // The query standing on its first row; null for an empty text or on any failure. The
    // caller reads further rows without the lock and must drop it before the store.
    std::unique_ptr<CppSQLite3Query> ExecuteQuery(const std::string& sql);
    // Creates StatisOperationTable when missing; throws CppSQLite3Exception when that fails
    // (without asking the store again).
    void CreateStatisOperationTable();

    // True when exactly one row was inserted.
    bool InstallStatisOperationTable(HitStatis hit);
    // Inserts `hits` in order, one statement each, in one transaction; true when it committed
    // (false: nothing of them is stored, or the store could not be opened, without a pause).
    bool InstallStatisOperationTable(const std::vector<HitStatis>& hits);
    // At most `number` records, oldest first; empty when the database is not open.
    std::vector<HitStatis> SelectStatisOperationTable(int number);
    // `ids`: decimal ids joined by ","; true when at least one row was deleted. Any other
    // text is refused (false, nothing executed).
    bool DeleteStatisOperationTable(const std::string& ids);

    ~zr_StatisticDB();
    zr_StatisticDB(const zr_StatisticDB&) = delete;
    zr_StatisticDB& operator=(const zr_StatisticDB&) = delete;

private:
    class WriterTurn;  // the store's turn between processes, held around the open and each write

    zr_StatisticDB();
    class BudgetedWork;  // counts the time of the store work in its scope against the run's budget
    // What is left of the run's budget in ms; UINT32_MAX without one.
    std::uint32_t RemainingMs() const;
    // Bounds the connection's busy wait by what is left of the run's budget (nothing without one).
    void BoundBusyWait();
    // ExecuteDML's work, logged the same way, that lets the failure through.
    int ExecuteDMLOrThrow(const std::string& sql);

    std::unique_ptr<CppSQLite3DB> m_pDB;
    std::unique_ptr<std::recursive_mutex> m_pLock;
    bool m_bOpen = false;
    std::unique_ptr<platform::ExclusiveFileLock> m_turn;  // guarded by m_pLock
    int m_turnDepth = 0;                                  // nested turns of the thread holding m_pLock
    bool m_turnRefusalLogged = false;
    std::optional<InstallSettings> m_settings;  // none: the run's settings (InstallSettings::Current)
    std::uint32_t m_turnWaitMs;                 // the longest wait for a writer's turn
    bool m_runBudget = false;                   // StartRunBudget was called; the rest guarded by m_pLock
    std::uint32_t m_spentMs = 0;                // the budget spent by finished work
    int m_workDepth = 0;                        // nested work of the thread holding m_pLock
    std::uint32_t m_workStart = 0;              // the tick the outermost work began at
    bool m_openGaveUp = false;                  // an open under the budget met a busy store
};
