// One SQLite connection of the object layer: open, key, statements, queries, scalar queries.
#pragma once

#include <sqlite3.h>

#include "store/CppSQLite3Exception.h"
#include "store/CppSQLite3Query.h"

// Every failure is thrown as CppSQLite3Exception; only the destructor swallows one.
// Connections go through the page encryption layer and are serialized, with secure delete
// on and temporary tables in memory.
class CppSQLite3DB {
public:
    // `busyTimeoutMs`: how long a statement waits for a lock another connection holds.
    explicit CppSQLite3DB(int busyTimeoutMs = kDefaultBusyTimeoutMs) : m_busyTimeoutMs(busyTimeoutMs) {}
    virtual ~CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

    // Opens (creating when missing) the database at the UTF-8 path `file`.
    void open(const char* file);
    // Opens the existing database at `file` for reading only: nothing is created or written.
    void openReadOnly(const char* file);
    // Opens the existing database at `file` for reading and writing; a missing file is not created.
    void openExisting(const char* file);
    // Closes the connection; throws "Unable to close database" while a statement is unfinalized.
    void close();
    bool isOpen() const { return m_connection != nullptr; }
    // Bounds each later wait for a lock another connection holds, on this connection and on the
    // ones opened later.
    void setBusyTimeout(int busyTimeoutMs);

    // Gives the main database its key (`length` bytes, zero bytes allowed); nothing when closed.
    void key(const void* keyBytes, int length);
    // Re-encrypts the main database under a new key; nothing when closed.
    void rekey(const void* keyBytes, int length);

    // Runs one or more statements; returns the rows changed by the latest INSERT/UPDATE/DELETE.
    int execDML(const char* sql);
    // The first statement of `sql`, standing on its first row or at its end.
    CppSQLite3Query execQuery(const char* sql);
    // The first column of the first row as an integer; 0 when it is NULL.
    int execScalar(const char* sql);
    bool tableExists(const char* table);

    static constexpr int kDefaultBusyTimeoutMs = 60000;

private:
    void openWithFlags(const char* file, int flags);
    void checkDB() const;
    sqlite3_stmt* compile(const char* sql);

    sqlite3* m_connection = nullptr;
    int m_busyTimeoutMs;
};
