// The result rows of one SQLite statement, read row by row through column names.
#pragma once

#include <sqlite3.h>

// Copying a query transfers it: the new object takes the statement and the source is left
// without one, so exactly one object finalizes each statement.
class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    // `connection` is used only for error texts and must outlive the query.
    CppSQLite3Query(sqlite3* connection, sqlite3_stmt* statement, bool eof, bool ownsStatement = true);
    CppSQLite3Query(CppSQLite3Query& source);
    CppSQLite3Query(CppSQLite3Query&& source) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query& source);
    CppSQLite3Query& operator=(CppSQLite3Query&& source) noexcept;
    virtual ~CppSQLite3Query();

    int numFields() const;
    // Index of the first result column of exactly that name (case-sensitive).
    int fieldIndex(const char* name) const;
    // The text of that column in the current row; null when the value is NULL. Valid until
    // the next step or finalization.
    const char* fieldValue(const char* name) const;
    bool eof() const;
    void nextRow();
    void finalize();

private:
    friend class CppSQLite3DB;  // reads the current row of a scalar query

    void checkStatement() const;
    void takeFrom(CppSQLite3Query& source) noexcept;
    void finalizeQuietly() noexcept;

    sqlite3* m_connection = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    bool m_eof = true;
    int m_columnCount = 0;
    bool m_ownsStatement = false;
};
