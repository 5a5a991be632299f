#include "store/zr_StatisticDB.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "files/DataFolders.h"
#include "files/DiagnosticLog.h"
#include "hit/HitColumns.h"
#include "hit/TextUtil.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/TextCodec.h"
#include "store/CppSQLite3DB.h"
#include "store/StoreFiles.h"
#include "store/StoreOpener.h"

namespace {

constexpr uint32_t kNotOpenPauseMs = 500;

// How long a writer waits for its turn. A turn lasts one transaction, milliseconds; this covers
// hundreds of runs queued on a slow disk. Longer means a stalled holder, and the statement then
// meets the database's own locking with its busy time-out, as it would without turns.
constexpr uint32_t kTurnWaitMs = 10000;
static_assert(zr_StatisticDB::kRunBudgetMs == kTurnWaitMs + CppSQLite3DB::kDefaultBusyTimeoutMs,
              "a run's budget is one turn and one busy wait");

// Three times two tabs, each pair followed by two blanks.
constexpr const char* kCreateTableSql =
    "CREATE TABLE IF NOT EXISTS StatisOperationTable(id integer primary key autoincrement,\t\t  "
    "create_time not null default (datetime(CURRENT_TIMESTAMP,'localtime')), \t\t  "
    "action_id text,number text,value text,\t\t  "
    "uuid text,mac text,version text,channel text,product_name text,user_id text);";

struct SqliteFree {
    void operator()(char* text) const { sqlite3_free(text); }
};
using SqliteText = std::unique_ptr<char, SqliteFree>;

std::mutex g_instanceLock;
std::unique_ptr<zr_StatisticDB> g_instance;

// True for "1", "3,5,7" and the like: decimal integers joined by single commas.
bool IsIdList(const std::string& ids) {
    if (ids.empty()) return false;
    bool digitBefore = false;
    for (char c : ids) {
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if (c == ',' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

// The failure line of a query; `error` is null for a failure that is not the layer's exception.
void LogQueryFailure(const std::string& sql, const CppSQLite3Exception* error) {
    if (error)
        LogPrintA("ExecuteQuery fail sql=[%s],err=[%d],msg=[%s]", sql.c_str(), error->errorCode(),
                  error->errorMessage());
    else
        LogPrintA("ExecuteQuery fail sql=[%s]", sql.c_str());
}

// The insert of the columns a hit's producer fills, each value quoted by %q, which doubles every
// single quote, so no value can end its literal early; null when out of memory.
SqliteText InsertSql(const HitStatis& hit) {
    sqlite3_str* text = sqlite3_str_new(nullptr);
    sqlite3_str_appendall(text, "insert into StatisOperationTable(");
    const char* separator = "";
    for (const HitColumn& column : kHitColumns) {
        if (column.assignedByStore) continue;
        sqlite3_str_appendf(text, "%s%s", separator, column.name);
        separator = ",";
    }
    sqlite3_str_appendall(text, ") values(");
    separator = "";
    for (const HitColumn& column : kHitColumns) {
        if (column.assignedByStore) continue;
        sqlite3_str_appendf(text, "%s'%q'", separator, (hit.*column.field).c_str());
        separator = ",";
    }
    sqlite3_str_appendall(text, ");");
    return SqliteText(sqlite3_str_finish(text));
}

}  // namespace

// The processes writing the store take turns by an exclusive lock on the store's lock file: a
// waiting writer sleeps until the lock is let go instead of sleeping and retrying on the database's
// own locks, and no two of them meet inside a transaction. The database's locking stays what keeps
// the file sound, and what readers and other programs meet; without a turn (the lock file is not a
// plain file of ours or cannot be made, or the wait ran out) a statement meets that locking with
// its busy time-out, as it always could. Taken under m_pLock; nested turns of one thread are one.
class zr_StatisticDB::WriterTurn {
public:
    explicit WriterTurn(zr_StatisticDB& store) : store_(store) {
        if (store_.m_turnDepth++ > 0) return;
        platform::FileLockResult result = platform::FileLockResult::Failed;
        try {
            if (!store_.m_turn) store_.m_turn = std::make_unique<platform::ExclusiveFileLock>();
            result = store_.m_turn->Acquire(DataFolderPath() + kStoreFileName + kStoreLockSuffix,
                                            std::min(store_.m_turnWaitMs, store_.RemainingMs()));
        } catch (...) {  // out of memory: the statement goes without a turn
        }
        if (result == platform::FileLockResult::Foreign && !store_.m_turnRefusalLogged) {
            store_.m_turnRefusalLogged = true;
            LogPrintW(L"Store lock file refused: not a plain file of ours, writes wait on the database's own locking");
        }
    }
    ~WriterTurn() {
        if (--store_.m_turnDepth == 0 && store_.m_turn) store_.m_turn->Release();
    }
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;

private:
    zr_StatisticDB& store_;
};

zr_StatisticDB::zr_StatisticDB()
    : m_pDB(std::make_unique<CppSQLite3DB>()),
      m_pLock(std::make_unique<std::recursive_mutex>()),
      m_turnWaitMs(kTurnWaitMs) {}

zr_StatisticDB::zr_StatisticDB(InstallSettings settings, int busyTimeoutMs)
    : m_pDB(std::make_unique<CppSQLite3DB>(busyTimeoutMs)),
      m_pLock(std::make_unique<std::recursive_mutex>()),
      m_settings(std::move(settings)),
      m_turnWaitMs(static_cast<std::uint32_t>(busyTimeoutMs)) {}

zr_StatisticDB::~zr_StatisticDB() = default;

// Counts the time of the store work in its scope (the outermost scope of the thread holding
// m_pLock) against the run's budget; nothing without one. Taken under m_pLock.
class zr_StatisticDB::BudgetedWork {
public:
    explicit BudgetedWork(zr_StatisticDB& store) : store_(store) {
        if (store_.m_runBudget && store_.m_workDepth++ == 0) store_.m_workStart = platform::TickCountMs();
    }
    ~BudgetedWork() {
        if (store_.m_runBudget && --store_.m_workDepth == 0)
            store_.m_spentMs += platform::TickCountMs() - store_.m_workStart;
    }
    BudgetedWork(const BudgetedWork&) = delete;
    BudgetedWork& operator=(const BudgetedWork&) = delete;

private:
    zr_StatisticDB& store_;
};

void zr_StatisticDB::StartRunBudget() {
    if (!m_pLock) return;
    std::lock_guard<std::recursive_mutex> guard(*m_pLock);
    m_runBudget = true;
    m_spentMs = 0;
    m_workDepth = 0;
}

std::uint32_t zr_StatisticDB::RemainingMs() const {
    if (!m_runBudget) return UINT32_MAX;
    const std::uint32_t spent = m_spentMs + (m_workDepth > 0 ? platform::TickCountMs() - m_workStart : 0);
    return spent >= kRunBudgetMs ? 0 : kRunBudgetMs - spent;
}

void zr_StatisticDB::BoundBusyWait() {
    if (m_runBudget && m_pDB)
        m_pDB->setBusyTimeout(
            static_cast<int>(std::min(RemainingMs(), static_cast<std::uint32_t>(CppSQLite3DB::kDefaultBusyTimeoutMs))));
}

zr_StatisticDB* zr_StatisticDB::GetInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) g_instance.reset(new zr_StatisticDB());
    return g_instance.get();
}

void zr_StatisticDB::ReleaseInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) return;
    g_instance->UnloadDB();
    g_instance.reset();
}

bool zr_StatisticDB::OpenDB() {
    if (!m_pLock || !m_pDB) return false;  // unloaded
    std::lock_guard<std::recursive_mutex> guard(*m_pLock);
    if (m_bOpen) return true;
    if (m_runBudget && (m_openGaveUp || RemainingMs() == 0)) {
        // Another open would only wait for the same holder again, past the run's budget.
        LogPrintW(L"Open DB not tried again: the store was held past the run's time for it");
        return false;
    }
    const BudgetedWork work(*this);

    GetDataFolder();               // made first: the turn's lock file lives there
    const WriterTurn turn(*this);  // creating, keying and the table are writes
    std::string detail;
    BoundBusyWait();
    const StoreOpen result =
        OpenStore(m_settings ? *m_settings : InstallSettings::Current(), StoreAccess::Create, *m_pDB, detail);
    if (result == StoreOpen::Foreign) {
        // The hit of this run is not stored anywhere.
        LogPrintW(L"Open DB refused: [%s] is not a plain file of ours", platform::NarrowPathToWide(detail).c_str());
        return false;
    }
    // With the diagnostic marker present the store opens without the settings; the log names them.
    if (result == StoreOpen::SettingsError || (result == StoreOpen::Opened && !detail.empty()))
        LogPrintA("Installation settings error: %s", detail.c_str());
    if (result != StoreOpen::Opened) return false;

    bool opened = false;
    try {
        CreateStatisOperationTable();
        opened = true;
    } catch (const CppSQLite3Exception& e) {
        LogPrintW(L"Open DB err  Err=[%d],msg=[%s]", e.errorCode(), Utf8ToWide(e.errorMessage()).c_str());
        const int primary = e.errorCode() & 0xFF;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) m_openGaveUp = true;
    } catch (...) {}
    if (opened) {
        LogPrintW(L"Open DB Success");
    } else {
        try {
            m_pDB->close();
        } catch (...) {}
    }
    m_bOpen = opened;
    return opened;
}

void zr_StatisticDB::UnloadDB() {
    LogPrintW(L"Unload DB");
    if (m_pDB && m_pDB->isOpen()) {
        try {
            m_pDB->close();
        } catch (...) {}
    }
    m_pLock.reset();
    m_pDB.reset();
    m_bOpen = false;
}

int zr_StatisticDB::ExecuteDML(const std::string& sql) {
    if (sql.empty() || !m_pLock) return 0;
    try {
        return ExecuteDMLOrThrow(sql);
    } catch (...) {
        return 0;
    }
}

int zr_StatisticDB::ExecuteDMLOrThrow(const std::string& sql) {
    const uint32_t start = platform::TickCountMs();
    std::lock_guard<std::recursive_mutex> guard(*m_pLock);
    const BudgetedWork work(*this);
    const auto logged = [&] {
        const auto elapsed = static_cast<int>(platform::TickCountMs() - start);
        LogPrintA("GetChanelPanelTableStruct : Write DB sql = [%s] time = [%d]", sql.c_str(), elapsed);
    };
    try {
        const WriterTurn turn(*this);
        BoundBusyWait();
        const int changes = m_pDB->execDML(sql.c_str());
        logged();
        return changes;
    } catch (...) {
        logged();
        throw;
    }
}

std::unique_ptr<CppSQLite3Query> zr_StatisticDB::ExecuteQuery(const std::string& sql) {
    if (sql.empty() || !m_pLock) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(*m_pLock);
    const BudgetedWork work(*this);
    try {
        BoundBusyWait();
        return std::make_unique<CppSQLite3Query>(m_pDB->execQuery(sql.c_str()));
    } catch (const CppSQLite3Exception& e) {
        LogQueryFailure(sql, &e);
    } catch (...) {
        LogQueryFailure(sql, nullptr);
    }
    return nullptr;
}

void zr_StatisticDB::CreateStatisOperationTable() {
    // A store another connection holds fails here, once: the check below would only wait for the
    // same holder again.
    ExecuteDMLOrThrow(kCreateTableSql);
    BoundBusyWait();
    if (m_pDB->tableExists(kStoreTableName))
        LogPrintW(L"StatisOperationTable tableExists");
    else
        LogPrintW(L"Create StatisOperationTable Error");
}

bool zr_StatisticDB::InstallStatisOperationTable(HitStatis hit) {
    const SqliteText sql = InsertSql(hit);

    // Opening the store (on first use) and the insert take one turn: the writer waits once.
    bool opened = false;
    bool stored = false;
    if (m_pLock) {
        std::lock_guard<std::recursive_mutex> guard(*m_pLock);
        const BudgetedWork work(*this);
        const WriterTurn turn(*this);
        opened = OpenDB();
        stored = opened && sql && ExecuteDML(sql.get()) == 1;
    }
    if (!opened) {
        LogPrintW(L"InstallStatisOperationTable( HitStatis info ) DB Not Open");
        platform::SleepMs(kNotOpenPauseMs);
    }
    return stored;
}

bool zr_StatisticDB::InstallStatisOperationTable(const std::vector<HitStatis>& hits) {
    if (!m_pLock) return false;
    std::lock_guard<std::recursive_mutex> guard(*m_pLock);
    const WriterTurn turn(*this);  // opening (on first use) and the whole transaction take one turn
    if (!OpenDB()) return false;
    try {
        // The write lock at once: a transaction that only later finds the store taken would
        // have to give up what it inserted.
        m_pDB->execDML("BEGIN IMMEDIATE;");
        try {
            for (const HitStatis& hit : hits) {
                const SqliteText sql = InsertSql(hit);
                if (!sql) throw CppSQLite3Exception(SQLITE_NOMEM, "out of memory");
                if (m_pDB->execDML(sql.get()) != 1) throw CppSQLite3Exception(SQLITE_ERROR, "hit not inserted");
            }
            m_pDB->execDML("COMMIT;");
        } catch (...) {
            try {
                m_pDB->execDML("ROLLBACK;");
            } catch (...) {}
            throw;
        }
        return true;
    } catch (const CppSQLite3Exception& e) {
        LogPrintA("InstallStatisOperationTable batch of %u fail err=[%d],msg=[%s]", static_cast<unsigned>(hits.size()),
                  e.errorCode(), e.errorMessage());
    } catch (...) {}
    return false;
}

std::vector<HitStatis> zr_StatisticDB::SelectStatisOperationTable(int number) {
    std::vector<HitStatis> records;
    if (!OpenDB()) {
        LogPrintW(L"SelectStatisOperationTable(int number) DB not open");
        platform::SleepMs(kNotOpenPauseMs);
        return records;
    }
    const std::string sql = OldestHitsSql(number);
    LogPrintA("SelectStatisOperationTable( int number ) SQL = [%s]", sql.c_str());
    std::unique_ptr<CppSQLite3Query> query = ExecuteQuery(sql);
    if (!query) return records;

    LogPrintA("SelectStatisOperationTable ( int number )  while begin");
    try {
        while (!query->eof()) {
            HitStatis hit = HitFromRow(*query);
            records.push_back(std::move(hit));
            query->nextRow();
        }
    } catch (const CppSQLite3Exception& e) {
        LogQueryFailure(sql, &e);  // the rows read so far are whole; they are returned
    } catch (...) {
        LogQueryFailure(sql, nullptr);
    }
    LogPrintA("SelectStatisOperationTable ( int number )  while end");
    query.reset();
    return records;
}

bool zr_StatisticDB::DeleteStatisOperationTable(const std::string& ids) {
    if (!OpenDB()) {
        LogPrintW(L"DeleteStatisOperationTable( int number ) DB not open");
        platform::SleepMs(kNotOpenPauseMs);
        return false;
    }
    // Only decimal ids joined by commas reach the statement.
    if (!IsIdList(ids)) return false;
    const std::string sql = "delete from StatisOperationTable  WHERE id in (" + ids + ");";
    LogPrintA("DeleteStatisOperationTable SQL = [%s]", sql.c_str());
    return ExecuteDML(sql) != 0;
}
