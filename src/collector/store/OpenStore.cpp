/*
 * Picks the backend from the database string and settles the schema before a Store gets the
 * connection. Serve mode migrates; other modes only check the version and throw on a mismatch,
 * leaving the schema as it was.
 */
#include "collector/store/Migrations.h"
#include "collector/store/SqlStore.h"
#include "collector/store/Store.h"
#include "collector/store/postgres/PostgresConnection.h"
#include "collector/store/sqlite/SqliteConnection.h"

namespace collector {

std::unique_ptr<Store> OpenStore(const std::string& database, OpenMode mode) {
    // rfind from position 0 matches only a prefix; any other string goes to SQLite.
    const bool postgres = database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
    std::unique_ptr<SqlConnection> connection =
        postgres ? OpenPostgres(database) : OpenSqlite(database, mode == OpenMode::Serve, mode == OpenMode::Read);
    if (mode == OpenMode::Serve) {
        MigrateForward(*connection);
    } else {
        const int version = StoredSchemaVersion(*connection);
        const std::string name = postgres ? RedactUri(database) : database;
        // Tested first, since 0 would otherwise count as an old version and get the advice to
        // migrate.
        if (version == 0) throw StoreError("store " + name + " holds no collector schema");
        if (version != CurrentSchemaVersion())
            throw StoreError("store " + name + " has schema version " + std::to_string(version) +
                             ", this program reads version " + std::to_string(CurrentSchemaVersion()) +
                             (version < CurrentSchemaVersion()
                                  ? ": start `tallybook-collector serve` once to migrate it"
                                  : ": use a newer tallybook-collector"));
    }
    return MakeSqlStore(std::move(connection));
}

}  // namespace collector
