#include "collector/store/sqlite/SqliteConnection.h"

#include <sqlite3.h>

#include <map>

#include "collector/store/Store.h"

namespace collector {

namespace {

class SqliteConnection final : public SqlConnection {
public:
    SqliteConnection(const std::string& path, bool create, bool readOnly) : path_(path) {
        int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
        if (create && !readOnly) flags |= SQLITE_OPEN_CREATE;
        flags |= SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
        const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw StoreError("store " + path + " cannot be opened: " + why);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, 5000);
        try {
            if (!readOnly) Execute("pragma journal_mode = wal");
            Execute("pragma synchronous = full");
        } catch (...) {
            Close();
            throw;
        }
    }
    ~SqliteConnection() override { Close(); }

    Dialect dialect() const override { return Dialect::Sqlite; }

    void Execute(const std::string& sql) override {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string why = message ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            throw Fail(why);
        }
    }

    std::int64_t Run(const std::string& sql, const std::vector<SqlValue>& params) override {
        sqlite3_stmt* statement = Prepare(sql, params);
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {}
        sqlite3_reset(statement);
        if (rc != SQLITE_DONE) throw Fail(sqlite3_errmsg(db_));
        return sqlite3_changes64(db_);
    }

    std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params) override {
        sqlite3_stmt* statement = Prepare(sql, params);
        std::vector<SqlRow> rows;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const int columns = sqlite3_column_count(statement);
            SqlRow row(static_cast<std::size_t>(columns));
            for (int i = 0; i < columns; ++i) {
                if (sqlite3_column_type(statement, i) == SQLITE_NULL) continue;
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                row[static_cast<std::size_t>(i)] =
                    std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_reset(statement);
        if (rc != SQLITE_DONE) throw Fail(sqlite3_errmsg(db_));
        return rows;
    }

    void BeginWrite() override { Execute("begin immediate"); }
    void Commit() override { Execute("commit"); }
    void Rollback() noexcept override {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
    }

    bool HasTable(const std::string& name) override {
        return !Query("select 1 from sqlite_master where type = 'table' and name = $1", {name}).empty();
    }

    std::vector<std::string> IntegrityProblems() override {
        std::vector<std::string> problems;
        for (const SqlRow& row : Query("pragma integrity_check", {}))
            if (row[0] && *row[0] != "ok") problems.push_back(*row[0]);
        return problems;
    }

    void LockForMigration() override {}  // BEGIN IMMEDIATE already holds the only write lock

private:
    StoreError Fail(const std::string& why) const { return StoreError("store " + path_ + ": " + why); }

    sqlite3_stmt* Prepare(const std::string& sql, const std::vector<SqlValue>& params) {
        auto found = statements_.find(sql);
        if (found == statements_.end()) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                   &statement, nullptr) != SQLITE_OK)
                throw Fail(sqlite3_errmsg(db_));
            found = statements_.emplace(sql, statement).first;
        }
        sqlite3_stmt* statement = found->second;
        sqlite3_clear_bindings(statement);
        // Parameters are named $1, $2, ...: each is looked up by its name, since SQLite numbers
        // named parameters in order of first appearance.
        for (std::size_t i = 0; i < params.size(); ++i) {
            // Appended rather than "$" + text: g++ 12 at -O2 warns falsely (-Wrestrict) on the latter.
            std::string name(1, '$');
            name += std::to_string(i + 1);
            const int index = sqlite3_bind_parameter_index(statement, name.c_str());
            if (index == 0) throw Fail("statement has no parameter " + name);
            const SqlValue& value = params[i];
            int rc = SQLITE_OK;
            switch (value.kind) {
                case SqlValue::Kind::Null: rc = sqlite3_bind_null(statement, index); break;
                case SqlValue::Kind::Integer: rc = sqlite3_bind_int64(statement, index, value.integer); break;
                case SqlValue::Kind::Text:
                    rc = sqlite3_bind_text64(statement, index, value.text.data(), value.text.size(), SQLITE_STATIC,
                                             SQLITE_UTF8);
                    break;
            }
            if (rc != SQLITE_OK) throw Fail(sqlite3_errmsg(db_));
        }
        return statement;
    }

    void Close() noexcept {
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        statements_.clear();
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, bool create, bool readOnly) {
    return std::make_unique<SqliteConnection>(path, create, readOnly);
}

}  // namespace collector
