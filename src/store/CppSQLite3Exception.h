// The one error type of the SQLite object layer: a result code and a ready-made message.
#pragma once

#include <memory>

// Code for misuse that the layer detects itself (not an SQLite result code).
inline constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception {
public:
    // Formats "<code name>[<code>]: <detail>". When `deleteDetail` is set the detail was
    // allocated by SQLite and is released with sqlite3_free once the message is built.
    // Code 26 with the engine's "file is not a database" keeps the older wording "file is
    // encrypted or is not a database", which the diagnostic log reports.
    CppSQLite3Exception(int errorCode, const char* detail, bool deleteDetail = false);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception& other);
    virtual ~CppSQLite3Exception();

    int errorCode() const { return m_errorCode; }
    // The formatted message; an empty text when it could not be allocated.
    const char* errorMessage() const;

    // The name of an SQLite result code, "CPPSQLITE_ERROR" for 1000, else "UNKNOWN_ERROR".
    static const char* errorCodeAsString(int errorCode);

private:
    struct SqliteFree {
        void operator()(char* text) const;
    };
    using SqliteText = std::unique_ptr<char, SqliteFree>;

    static SqliteText CopyText(const char* text);

    int m_errorCode;
    SqliteText m_message;
};
