// The statistics store: the process-wide owner of Zodirir_ivu.db and its one table.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

    // True when the database is open (at once when it already was). Creates the file with a
    // restricted access list when missing and keys it with the password derived from the
    // installation settings, unless the diagnostic marker is present.
    bool OpenDB();
    // Closes the connection and frees the connection object and the lock; the instance
    // cannot be opened again afterwards.
    void UnloadDB();

    // Rows changed by `sql`; 0 for an empty text or on any failure.
    int ExecuteDML(const std::string& sql);
    // The query standing on its first row; null for an empty text or on any failure. The
    // caller reads further rows without the lock and must drop it before the store.
    std::unique_ptr<CppSQLite3Query> ExecuteQuery(const std::string& sql);
    // Creates StatisOperationTable when missing; may throw CppSQLite3Exception.
    void CreateStatisOperationTable();

    // True when exactly one row was inserted.
    bool InstallStatisOperationTable(HitStatis hit);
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

    std::unique_ptr<CppSQLite3DB> m_pDB;
    std::unique_ptr<std::recursive_mutex> m_pLock;
    bool m_bOpen = false;
    std::unique_ptr<platform::ExclusiveFileLock> m_turn;  // guarded by m_pLock
    int m_turnDepth = 0;                                  // nested turns of the thread holding m_pLock
    bool m_turnRefusalLogged = false;
};
