#include "collector/store/Migrations.h"

#include "collector/store/Store.h"

namespace collector {

namespace {

// Version 1: raw hits, document digests for the duplicate window, and the counts per day.
// Distinct machines are kept as sets at three grains (the day; the day and product; the day
// and all four keys), each set row counted once in the matching counts table when it is new.
constexpr const char* kV1Common = R"SQL(
create table documents (digest text primary key, received_at bigint not null);
create index documents_received on documents (received_at);
create index hits_received on hits (received_at);
create table day_counts (day text not null, product text not null, version text not null, channel text not null,
  action text not null, hits bigint not null, machines bigint not null,
  primary key (day, product, version, channel, action));
create table day_totals (day text primary key, machines bigint not null);
create table day_product_totals (day text not null, product text not null, machines bigint not null,
  primary key (day, product));
create table machines_d (day text not null, machine text not null, primary key (day, machine));
create table machines_dp (day text not null, product text not null, machine text not null,
  primary key (day, product, machine));
create table machines_all (day text not null, product text not null, version text not null, channel text not null,
  action text not null, machine text not null, primary key (day, product, version, channel, action, machine));
)SQL";

const std::string kV1Sqlite = std::string(R"SQL(
create table collector_schema (version integer not null);
create table hits (id integer primary key, received_at bigint not null, day text not null, split integer not null,
  create_time text, action_id text, value text, uuid text, machine text, mac text, version text, channel text,
  product text, user_id text, raw text);
)SQL") + kV1Common;

const std::string kV1Postgres = std::string(R"SQL(
create table collector_schema (version integer not null);
create table hits (id bigserial primary key, received_at bigint not null, day text not null, split integer not null,
  create_time text, action_id text, value text, uuid text, machine text, mac text, version text, channel text,
  product text, user_id text, raw text);
)SQL") + kV1Common;

// Version 2: distinct machines also by the day and one of version, channel or action, so that a
// report by one of those keys over a period reads a set per machine-day rather than the sets by
// all keys; filled from those for a store kept before.
constexpr const char* kV2 = R"SQL(
create table machines_dv (day text not null, version text not null, machine text not null,
  primary key (day, version, machine));
create table machines_dc (day text not null, channel text not null, machine text not null,
  primary key (day, channel, machine));
create table machines_da (day text not null, action text not null, machine text not null,
  primary key (day, action, machine));
insert into machines_dv (day, version, machine) select distinct day, version, machine from machines_all;
insert into machines_dc (day, channel, machine) select distinct day, channel, machine from machines_all;
insert into machines_da (day, action, machine) select distinct day, action, machine from machines_all;
)SQL";

}  // namespace

const std::vector<Migration>& Migrations() {
    static const std::vector<Migration> steps{
        {1, "hits, document digests and counts per day", kV1Sqlite.c_str(), kV1Postgres.c_str()},
        {2, "machines by the day and one of version, channel, action", kV2, kV2},
    };
    return steps;
}

int StoredSchemaVersion(SqlConnection& connection) {
    if (!connection.HasTable("collector_schema")) return 0;
    const auto rows = connection.Query("select max(version) from collector_schema", {});
    if (rows.empty() || !rows[0][0]) return 0;
    return std::stoi(*rows[0][0]);
}

void MigrateForward(SqlConnection& connection) {
    const int last = Migrations().back().version;
    connection.BeginWrite();
    try {
        connection.LockForMigration();
        int version = StoredSchemaVersion(connection);
        if (version > last)
            throw StoreError("the store has schema version " + std::to_string(version) + ", newer than version " +
                             std::to_string(last) + " of this program: use a newer tallybook-collector");
        for (const Migration& step : Migrations()) {
            if (step.version <= version) continue;
            const char* sql = connection.dialect() == Dialect::Postgres && step.postgres ? step.postgres : step.sqlite;
            connection.Execute(sql);
            if (version == 0)
                connection.Run("insert into collector_schema (version) values ($1)", {step.version});
            else
                connection.Run("update collector_schema set version = $1", {step.version});
            version = step.version;
        }
        connection.Commit();
    } catch (...) {
        connection.Rollback();
        throw;
    }
}

}  // namespace collector
