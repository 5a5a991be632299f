#include "store/CppSQLite3Exception.h"

#include <cstring>

#include <sqlite3.h>

namespace {

const char* DetailText(int errorCode, const char* detail) {
    if (detail == nullptr) return "";
    if ((errorCode & 0xFF) == SQLITE_NOTADB && std::strcmp(detail, "file is not a database") == 0)
        return "file is encrypted or is not a database";
    return detail;
}

}  // namespace

void CppSQLite3Exception::SqliteFree::operator()(char* text) const { sqlite3_free(text); }

CppSQLite3Exception::CppSQLite3Exception(int errorCode, const char* detail, bool deleteDetail)
    : m_errorCode(errorCode),
      m_message(sqlite3_mprintf("%s[%d]: %s", errorCodeAsString(errorCode), errorCode, DetailText(errorCode, detail))) {
    if (deleteDetail && detail != nullptr) sqlite3_free(const_cast<char*>(detail));
}

CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : m_errorCode(other.m_errorCode), m_message(CopyText(other.m_message.get())) {}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& other) {
    if (this != &other) {
        m_errorCode = other.m_errorCode;
        m_message = CopyText(other.m_message.get());
    }
    return *this;
}

CppSQLite3Exception::~CppSQLite3Exception() = default;

const char* CppSQLite3Exception::errorMessage() const { return m_message ? m_message.get() : ""; }

CppSQLite3Exception::SqliteText CppSQLite3Exception::CopyText(const char* text) {
    return SqliteText(text != nullptr ? sqlite3_mprintf("%s", text) : nullptr);
}

const char* CppSQLite3Exception::errorCodeAsString(int errorCode) {
    switch (errorCode) {
        case SQLITE_OK: return "SQLITE_OK";
        case SQLITE_ERROR: return "SQLITE_ERROR";
        case SQLITE_INTERNAL: return "SQLITE_INTERNAL";
        case SQLITE_PERM: return "SQLITE_PERM";
        case SQLITE_ABORT: return "SQLITE_ABORT";
        case SQLITE_BUSY: return "SQLITE_BUSY";
        case SQLITE_LOCKED: return "SQLITE_LOCKED";
        case SQLITE_NOMEM: return "SQLITE_NOMEM";
        case SQLITE_READONLY: return "SQLITE_READONLY";
        case SQLITE_INTERRUPT: return "SQLITE_INTERRUPT";
        case SQLITE_IOERR: return "SQLITE_IOERR";
        case SQLITE_CORRUPT: return "SQLITE_CORRUPT";
        case SQLITE_NOTFOUND: return "SQLITE_NOTFOUND";
        case SQLITE_FULL: return "SQLITE_FULL";
        case SQLITE_CANTOPEN: return "SQLITE_CANTOPEN";
        case SQLITE_PROTOCOL: return "SQLITE_PROTOCOL";
        case SQLITE_EMPTY: return "SQLITE_EMPTY";
        case SQLITE_SCHEMA: return "SQLITE_SCHEMA";
        case SQLITE_TOOBIG: return "SQLITE_TOOBIG";
        case SQLITE_CONSTRAINT: return "SQLITE_CONSTRAINT";
        case SQLITE_MISMATCH: return "SQLITE_MISMATCH";
        case SQLITE_MISUSE: return "SQLITE_MISUSE";
        case SQLITE_NOLFS: return "SQLITE_NOLFS";
        case SQLITE_AUTH: return "SQLITE_AUTH";
        case SQLITE_FORMAT: return "SQLITE_FORMAT";
        case SQLITE_RANGE: return "SQLITE_RANGE";
        case SQLITE_ROW: return "SQLITE_ROW";
        case SQLITE_DONE: return "SQLITE_DONE";
        case CPPSQLITE_ERROR: return "CPPSQLITE_ERROR";
        default: return "UNKNOWN_ERROR";
    }
}
