#include "store/CppSQLite3DB.h"

#include <memory>

#include "store/codec/CodecVfs.h"

namespace {

struct SqliteFree {
    void operator()(char* text) const { sqlite3_free(text); }
};

// Every connection is shared between threads, so the engine must have its mutexes.
void PrepareEngine() {
    if (sqlite3_threadsafe() == 0) throw CppSQLite3Exception(CPPSQLITE_ERROR, "SQLite library is not thread-safe");
}

}  // namespace

CppSQLite3DB::~CppSQLite3DB() {
    try {
        close();
    } catch (...) {}
}

void CppSQLite3DB::checkDB() const {
    if (m_connection == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
}

void CppSQLite3DB::open(const char* file) {
    openWithFlags(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
}

void CppSQLite3DB::openReadOnly(const char* file) { openWithFlags(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX); }

void CppSQLite3DB::openExisting(const char* file) {
    openWithFlags(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
}

void CppSQLite3DB::openWithFlags(const char* file, int flags) {
    PrepareEngine();
    // Through the page encryption layer by its name; a symbolic link anywhere in the path is
    // refused: the file opened is the one named.
    const int result = OpenCodecConnection(file, &m_connection, flags | SQLITE_OPEN_NOFOLLOW);
    if (result != SQLITE_OK)
        throw CppSQLite3Exception(result, m_connection != nullptr ? sqlite3_errmsg(m_connection) : "");
    sqlite3_busy_timeout(m_connection, m_busyTimeoutMs);
    // Deleted content is overwritten in the file, and temporary data never reaches the disk
    // in the clear.
    char* error = nullptr;
    const int pragmas =
        sqlite3_exec(m_connection, "PRAGMA secure_delete=ON;PRAGMA temp_store=MEMORY;", nullptr, nullptr, &error);
    if (pragmas != SQLITE_OK) throw CppSQLite3Exception(pragmas, error, true);
}

void CppSQLite3DB::setBusyTimeout(int busyTimeoutMs) {
    m_busyTimeoutMs = busyTimeoutMs;
    if (m_connection != nullptr) sqlite3_busy_timeout(m_connection, m_busyTimeoutMs);
}

void CppSQLite3DB::close() {
    if (m_connection == nullptr) return;
    if (sqlite3_close(m_connection) != SQLITE_OK)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unable to close database");
    m_connection = nullptr;
}

void CppSQLite3DB::key(const void* keyBytes, int length) {
    if (m_connection == nullptr) return;
    const int result = sqlite3_key_v2(m_connection, "main", keyBytes, length);
    if (result != SQLITE_OK) throw CppSQLite3Exception(result, sqlite3_errmsg(m_connection));
}

void CppSQLite3DB::rekey(const void* keyBytes, int length) {
    if (m_connection == nullptr) return;
    const int result = sqlite3_rekey_v2(m_connection, "main", keyBytes, length);
    if (result != SQLITE_OK) throw CppSQLite3Exception(result, sqlite3_errmsg(m_connection));
}

int CppSQLite3DB::execDML(const char* sql) {
    checkDB();
    char* error = nullptr;
    const int result = sqlite3_exec(m_connection, sql, nullptr, nullptr, &error);
    if (result != SQLITE_OK) throw CppSQLite3Exception(result, error, true);
    return sqlite3_changes(m_connection);
}

sqlite3_stmt* CppSQLite3DB::compile(const char* sql) {
    checkDB();
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v2(m_connection, sql, -1, &statement, nullptr);
    if (result != SQLITE_OK) throw CppSQLite3Exception(result, sqlite3_errmsg(m_connection));
    return statement;
}

CppSQLite3Query CppSQLite3DB::execQuery(const char* sql) {
    sqlite3_stmt* statement = compile(sql);
    // A text without any statement (blank or only a comment) prepares to nothing: the query
    // then has no statement and every read of it reports so.
    if (statement == nullptr) return CppSQLite3Query(m_connection, nullptr, true);
    const int result = sqlite3_step(statement);
    if (result == SQLITE_DONE) return CppSQLite3Query(m_connection, statement, true);
    if (result == SQLITE_ROW) return CppSQLite3Query(m_connection, statement, false);
    const int code = sqlite3_finalize(statement);
    throw CppSQLite3Exception(code, sqlite3_errmsg(m_connection));
}

int CppSQLite3DB::execScalar(const char* sql) {
    CppSQLite3Query query = execQuery(sql);
    // eof() throws "Null Virtual Machine pointer" for a query without a statement.
    if (query.eof() || query.numFields() < 1) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query");
    if (sqlite3_column_type(query.m_statement, 0) == SQLITE_NULL) return 0;
    return sqlite3_column_int(query.m_statement, 0);
}

bool CppSQLite3DB::tableExists(const char* table) {
    std::unique_ptr<char, SqliteFree> sql(
        sqlite3_mprintf("select count(*) from sqlite_master where type='table' and name='%q'", table));
    if (!sql) throw CppSQLite3Exception(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
    return execScalar(sql.get()) > 0;
}
