// One connection to an SQL database, as the store's logic uses it on either backend. Statements
// are written once for both dialects: parameters as $1, $2, ... in order of appearance, upserts
// as INSERT ... ON CONFLICT. Each backend prepares a statement once and reuses it. Every call
// throws StoreError (naming the database, never a password) when the database fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace collector {

enum class Dialect { Sqlite, Postgres };

// A parameter: text, a 64-bit integer, or NULL.
struct SqlValue {
    enum class Kind { Null, Text, Integer } kind = Kind::Null;
    std::string text;
    std::int64_t integer = 0;

    SqlValue() = default;
    SqlValue(std::string t) : kind(Kind::Text), text(std::move(t)) {}  // NOLINT
    SqlValue(const char* t) : kind(Kind::Text), text(t) {}             // NOLINT
    SqlValue(std::int64_t i) : kind(Kind::Integer), integer(i) {}      // NOLINT
    SqlValue(int i) : kind(Kind::Integer), integer(i) {}               // NOLINT
};

// A result row: each column as text, or nothing for NULL.
using SqlRow = std::vector<std::optional<std::string>>;

class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    virtual Dialect dialect() const = 0;

    // Runs one or more statements without parameters (schema changes, BEGIN, COMMIT).
    virtual void Execute(const std::string& sql) = 0;
    // Runs one statement and answers the rows it changed.
    virtual std::int64_t Run(const std::string& sql, const std::vector<SqlValue>& params) = 0;
    // Runs one statement and answers its rows.
    virtual std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params) = 0;

    // A transaction that writes: BEGIN IMMEDIATE on SQLite, BEGIN on PostgreSQL.
    virtual void BeginWrite() = 0;
    // Commits; once it returns the transaction is on stable storage.
    virtual void Commit() = 0;
    // Rolls back an open transaction; never throws.
    virtual void Rollback() noexcept = 0;

    // Whether a table of this name exists.
    virtual bool HasTable(const std::string& name) = 0;
    // Integrity problems the backend finds itself (empty when sound).
    virtual std::vector<std::string> IntegrityProblems() = 0;
    // Serialises schema migration between several collectors on one database (a no-op where
    // the write transaction already does).
    virtual void LockForMigration() = 0;
};

}  // namespace collector
