#include "collector/StoredHits.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace collectortest {

namespace {

constexpr const char* kCountSql = "select uuid, count(*) from hits group by uuid";

std::map<std::string, int> FromPostgres(const std::string& uri) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(uri.c_str()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot reach the store: ") + PQerrorMessage(connection.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), kCountSql), &PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string("cannot read the hits: ") + PQresultErrorMessage(result.get()));
    std::map<std::string, int> hits;
    for (int i = 0; i < PQntuples(result.get()); ++i)
        hits[PQgetvalue(result.get(), i, 0)] = std::stoi(PQgetvalue(result.get(), i, 1));
    return hits;
}

std::map<std::string, int> FromSqlite(const std::string& path) {
    sqlite3* raw = nullptr;
    // Read-write, so that a journal left by a killed collector is taken in as SQLite does for any
    // reader; nothing is written otherwise.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path + ": " + sqlite3_errstr(rc));
    sqlite3_busy_timeout(db.get(), 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), kCountSql, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("cannot read the hits: ") + sqlite3_errmsg(db.get()));
    std::map<std::string, int> hits;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* uuid = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        hits[uuid ? uuid : ""] = sqlite3_column_int(statement, 1);
    }
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE) throw std::runtime_error(std::string("cannot read the hits: ") + sqlite3_errmsg(db.get()));
    return hits;
}

}  // namespace

std::map<std::string, int> HitsByUuid(const std::string& database) {
    return database.rfind("postgresql://", 0) == 0 ? FromPostgres(database) : FromSqlite(database);
}

std::string KeptMoreThanOnce(const std::map<std::string, int>& hits) {
    std::size_t repeated = 0;
    std::string first;
    for (const auto& [uuid, count] : hits) {
        if (count == 1) continue;
        if (repeated++ == 0) first = uuid + " kept " + std::to_string(count) + " times";
    }
    return repeated == 0 ? "" : std::to_string(repeated) + " hits kept more than once, such as " + first;
}

}  // namespace collectortest
