#include "collector/store/postgres/PostgresConnection.h"

#include <libpq-fe.h>

#include <map>

#include "collector/store/Store.h"

namespace collector {

namespace {

// Owns a result.
struct Result {
    PGresult* result;
    ~Result() { PQclear(result); }
};

class PostgresConnection final : public SqlConnection {
public:
    explicit PostgresConnection(const std::string& uri) : name_(RedactUri(uri)) {
        connection_ = PQconnectdb(uri.c_str());
        if (!connection_ || PQstatus(connection_) != CONNECTION_OK) {
            const std::string why = connection_ ? PQerrorMessage(connection_) : "out of memory";
            PQfinish(connection_);
            connection_ = nullptr;
            throw StoreError("database " + name_ + " cannot be reached: " + Line(why));
        }
        try {
            Execute("set client_min_messages = warning; set synchronous_commit = on");
        } catch (...) {
            PQfinish(connection_);
            connection_ = nullptr;
            throw;
        }
    }
    ~PostgresConnection() override {
        if (connection_) PQfinish(connection_);
    }

    Dialect dialect() const override { return Dialect::Postgres; }

    void Execute(const std::string& sql) override {
        Result r{PQexec(connection_, sql.c_str())};
        Expect(r.result, PGRES_COMMAND_OK, PGRES_TUPLES_OK);
    }

    std::int64_t Run(const std::string& sql, const std::vector<SqlValue>& params) override {
        Result r{ExecPrepared(sql, params)};
        Expect(r.result, PGRES_COMMAND_OK, PGRES_TUPLES_OK);
        const char* changed = PQcmdTuples(r.result);
        return changed && *changed ? std::stoll(changed) : 0;
    }

    std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params) override {
        Result r{ExecPrepared(sql, params)};
        Expect(r.result, PGRES_TUPLES_OK, PGRES_TUPLES_OK);
        std::vector<SqlRow> rows;
        const int count = PQntuples(r.result), columns = PQnfields(r.result);
        rows.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            SqlRow row(static_cast<std::size_t>(columns));
            for (int j = 0; j < columns; ++j)
                if (!PQgetisnull(r.result, i, j))
                    row[static_cast<std::size_t>(j)] =
                        std::string(PQgetvalue(r.result, i, j), static_cast<std::size_t>(PQgetlength(r.result, i, j)));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void BeginWrite() override { Execute("begin"); }
    void Commit() override { Execute("commit"); }
    void Rollback() noexcept override {
        if (PQtransactionStatus(connection_) != PQTRANS_IDLE) PQclear(PQexec(connection_, "rollback"));
    }

    bool HasTable(const std::string& name) override {
        return !Query(
                    "select 1 from information_schema.tables where table_schema = current_schema() and "
                    "table_name = $1",
                    {name})
                    .empty();
    }

    std::vector<std::string> IntegrityProblems() override { return {}; }  // the server keeps its own

    void LockForMigration() override {
        // Several collectors may start at once on one database: one migrates, the others wait.
        Execute("select pg_advisory_xact_lock(7264021)");
    }

private:
    static std::string Line(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        for (char& c : text)
            if (c == '\n') c = ' ';
        return text;
    }

    StoreError Fail(const std::string& why) const { return StoreError("database " + name_ + ": " + Line(why)); }

    void Expect(PGresult* result, ExecStatusType a, ExecStatusType b) {
        const ExecStatusType status = PQresultStatus(result);
        if (status == a || status == b) return;
        // A connection the server dropped is made anew for the next call; its prepared
        // statements went with it.
        if (PQstatus(connection_) != CONNECTION_OK) {
            PQreset(connection_);
            prepared_.clear();
        }
        throw Fail(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_));
    }

    PGresult* ExecPrepared(const std::string& sql, const std::vector<SqlValue>& params) {
        auto found = prepared_.find(sql);
        if (found == prepared_.end()) {
            // Appended rather than "s" + text: g++ 12 at -O2 warns falsely (-Wrestrict) on the latter.
            std::string name(1, 's');
            name += std::to_string(prepared_.size() + 1);
            Result r{PQprepare(connection_, name.c_str(), sql.c_str(), 0, nullptr)};
            Expect(r.result, PGRES_COMMAND_OK, PGRES_COMMAND_OK);
            found = prepared_.emplace(sql, name).first;
        }
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            switch (params[i].kind) {
                case SqlValue::Kind::Null: values[i] = nullptr; break;
                case SqlValue::Kind::Integer:
                    texts[i] = std::to_string(params[i].integer);
                    values[i] = texts[i].c_str();
                    break;
                case SqlValue::Kind::Text: values[i] = params[i].text.c_str(); break;
            }
        }
        return PQexecPrepared(connection_, found->second.c_str(), static_cast<int>(params.size()), values.data(),
                              nullptr, nullptr, 0);
    }

    std::string name_;
    PGconn* connection_ = nullptr;
    std::map<std::string, std::string> prepared_;  // SQL text -> statement name
};

}  // namespace

std::unique_ptr<SqlConnection> OpenPostgres(const std::string& uri) {
    return std::make_unique<PostgresConnection>(uri);
}

std::string RedactUri(const std::string& uri) {
    // postgresql://user:password@host/... : the password is between the first ':' after the
    // scheme and the '@'.
    const auto scheme = uri.find("://");
    if (scheme == std::string::npos) return uri;
    const auto at = uri.find('@', scheme + 3);
    if (at == std::string::npos) return uri;
    const auto colon = uri.find(':', scheme + 3);
    std::string redacted = uri;
    if (colon != std::string::npos && colon < at) redacted.replace(colon + 1, at - colon - 1, "***");
    // A password given as a parameter.
    const auto parameter = redacted.find("password=");
    if (parameter != std::string::npos) {
        const auto end = redacted.find('&', parameter);
        redacted.replace(parameter + 9, end == std::string::npos ? std::string::npos : end - parameter - 9, "***");
    }
    return redacted;
}

}  // namespace collector
