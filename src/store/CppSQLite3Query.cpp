/*
 * Walks the rows of a statement that execQuery has already stepped once, so a caller tests eof,
 * reads the fields and only then calls nextRow. The statement pointer decides what a query can do:
 * takeFrom hands it over on copy and move, and reads throw once it is null. Failures in nextRow
 * and finalize are thrown, while assignment and destruction drop them through finalizeQuietly.
 */
#include "store/CppSQLite3Query.h"

#include <cstring>

#include "store/CppSQLite3Exception.h"

CppSQLite3Query::CppSQLite3Query(sqlite3* connection, sqlite3_stmt* statement, bool eof, bool ownsStatement)
    : m_connection(connection),
      m_statement(statement),
      m_eof(eof),
      m_columnCount(statement != nullptr ? sqlite3_column_count(statement) : 0),
      m_ownsStatement(ownsStatement) {}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query& source) { takeFrom(source); }

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& source) noexcept { takeFrom(source); }

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query& source) {
    if (this != &source) {
        // The statement held so far goes first; takeFrom overwrites the pointer and would leak it.
        finalizeQuietly();
        takeFrom(source);
    }
    return *this;
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& source) noexcept {
    if (this != &source) {
        finalizeQuietly();
        takeFrom(source);
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query() { finalizeQuietly(); }

void CppSQLite3Query::takeFrom(CppSQLite3Query& source) noexcept {
    m_connection = source.m_connection;
    m_statement = source.m_statement;
    m_eof = source.m_eof;
    m_columnCount = source.m_columnCount;
    m_ownsStatement = source.m_ownsStatement;
    // Clearing this one pointer is enough to disarm the source, since both finalize and
    // checkStatement test it.
    source.m_statement = nullptr;
}

void CppSQLite3Query::finalizeQuietly() noexcept {
    try {
        finalize();
    } catch (...) {}
}

void CppSQLite3Query::checkStatement() const {
    if (m_statement == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

int CppSQLite3Query::numFields() const {
    checkStatement();
    return m_columnCount;
}

int CppSQLite3Query::fieldIndex(const char* name) const {
    checkStatement();
    if (name != nullptr) {
        for (int i = 0; i < m_columnCount; ++i) {
            const char* column = sqlite3_column_name(m_statement, i);
            if (column != nullptr && std::strcmp(name, column) == 0) return i;
        }
    }
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field name requested");
}

const char* CppSQLite3Query::fieldValue(const char* name) const {
    const int index = fieldIndex(name);
    return reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
}

bool CppSQLite3Query::eof() const {
    checkStatement();
    return m_eof;
}

void CppSQLite3Query::nextRow() {
    checkStatement();
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_DONE) {
        // The statement is kept at the end, so eof and numFields still answer.
        m_eof = true;
    } else if (result != SQLITE_ROW) {
        const int code = sqlite3_finalize(m_statement);
        // Cleared before the throw, or the destructor would finalize the freed statement again.
        // The code thrown is the one sqlite3_finalize repeats from the failed step.
        m_statement = nullptr;
        throw CppSQLite3Exception(code, sqlite3_errmsg(m_connection));
    }
}

void CppSQLite3Query::finalize() {
    // A second call finds null and does nothing; a query that does not own its statement keeps the
    // pointer and stays readable.
    if (m_statement != nullptr && m_ownsStatement) {
        const int code = sqlite3_finalize(m_statement);
        m_statement = nullptr;
        if (code != SQLITE_OK) throw CppSQLite3Exception(code, sqlite3_errmsg(m_connection));
    }
}
