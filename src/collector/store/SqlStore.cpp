#include "collector/store/SqlStore.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "collector/store/Migrations.h"

namespace collector {

namespace {

using Keys = std::tuple<std::string, std::string, std::string, std::string, std::string>;  // day p v c a

const char* Column(CountKey key) {
    switch (key) {
        case CountKey::Day: return "day";
        case CountKey::Product: return "product";
        case CountKey::Version: return "version";
        case CountKey::Channel: return "channel";
        case CountKey::Action: return "action";
    }
    return "day";
}

// The set of machines by the day and `key` (version, channel or action).
const char* MachinesByDayAnd(CountKey key) {
    return key == CountKey::Version ? "machines_dv" : key == CountKey::Channel ? "machines_dc" : "machines_da";
}

class SqlStore final : public Store {
public:
    explicit SqlStore(std::unique_ptr<SqlConnection> connection) : db_(std::move(connection)) {}

    std::vector<CommitOutcome> Commit(const std::vector<const IncomingDocument*>& documents,
                                      std::int64_t duplicateSince) override {
        std::vector<CommitOutcome> outcomes;
        std::map<Keys, std::int64_t> hits;
        std::set<std::tuple<std::string, std::string>> byDay;                      // day, machine
        std::set<std::tuple<std::string, std::string, std::string>> byDayProduct;  // day, product, machine
        std::set<std::pair<Keys, std::string>> byAll;                              // keys, machine
        // day, the value of one of version, channel and action, machine
        std::set<std::tuple<std::string, std::string, std::string>> byDayKey[3];
        db_->BeginWrite();
        try {
            for (const IncomingDocument* document : documents) {
                if (!KeepDigest(*document, duplicateSince)) {
                    outcomes.push_back(CommitOutcome::Duplicate);
                    continue;
                }
                outcomes.push_back(CommitOutcome::Stored);
                for (const HitRecord& hit : document->hits) {
                    InsertHit(*document, hit);
                    if (!hit.split) continue;
                    const Keys keys{hit.day, hit.fields[kProductName], hit.fields[kVersion], hit.fields[kChannel],
                                    hit.fields[kActionId]};
                    ++hits[keys];
                    byDay.emplace(hit.day, hit.machine);
                    byDayProduct.emplace(hit.day, hit.fields[kProductName], hit.machine);
                    byAll.emplace(keys, hit.machine);
                    byDayKey[0].emplace(hit.day, hit.fields[kVersion], hit.machine);
                    byDayKey[1].emplace(hit.day, hit.fields[kChannel], hit.machine);
                    byDayKey[2].emplace(hit.day, hit.fields[kActionId], hit.machine);
                }
            }
            std::map<Keys, std::int64_t> newMachines;
            for (const auto& [keys, machine] : byAll) {
                const auto& [d, p, v, c, a] = keys;
                if (db_->Run("insert into machines_all (day, product, version, channel, action, machine) "
                             "values ($1, $2, $3, $4, $5, $6) on conflict do nothing",
                             {d, p, v, c, a, machine}) > 0)
                    ++newMachines[keys];
            }
            for (const auto& [keys, count] : hits) {
                const auto& [d, p, v, c, a] = keys;
                const auto found = newMachines.find(keys);
                const std::int64_t machines = found == newMachines.end() ? 0 : found->second;
                db_->Run(
                    "insert into day_counts (day, product, version, channel, action, hits, machines) "
                    "values ($1, $2, $3, $4, $5, $6, $7) on conflict (day, product, version, channel, action) "
                    "do update set hits = day_counts.hits + excluded.hits, "
                    "machines = day_counts.machines + excluded.machines",
                    {d, p, v, c, a, count, machines});
            }
            static const char* const kByDayKey[3] = {
                "insert into machines_dv (day, version, machine) values ($1, $2, $3) on conflict do nothing",
                "insert into machines_dc (day, channel, machine) values ($1, $2, $3) on conflict do nothing",
                "insert into machines_da (day, action, machine) values ($1, $2, $3) on conflict do nothing"};
            for (int k = 0; k < 3; ++k)
                for (const auto& [d, value, machine] : byDayKey[k]) db_->Run(kByDayKey[k], {d, value, machine});
            std::map<std::pair<std::string, std::string>, std::int64_t> newPerProduct;
            for (const auto& [d, p, machine] : byDayProduct) {
                if (db_->Run("insert into machines_dp (day, product, machine) values ($1, $2, $3) "
                             "on conflict do nothing",
                             {d, p, machine}) > 0)
                    ++newPerProduct[{d, p}];
            }
            for (const auto& [key, count] : newPerProduct)
                db_->Run(
                    "insert into day_product_totals (day, product, machines) values ($1, $2, $3) "
                    "on conflict (day, product) do update set machines = day_product_totals.machines + "
                    "excluded.machines",
                    {key.first, key.second, count});
            std::map<std::string, std::int64_t> newPerDay;
            for (const auto& [d, machine] : byDay) {
                if (db_->Run("insert into machines_d (day, machine) values ($1, $2) on conflict do nothing",
                             {d, machine}) > 0)
                    ++newPerDay[d];
            }
            for (const auto& [d, count] : newPerDay)
                db_->Run(
                    "insert into day_totals (day, machines) values ($1, $2) on conflict (day) do update set "
                    "machines = day_totals.machines + excluded.machines",
                    {d, count});
            db_->Commit();
        } catch (...) {
            db_->Rollback();
            throw;
        }
        return outcomes;
    }

    std::vector<ReportRow> Report(const ReportQuery& query) override {
        std::set<CountKey> wanted(query.by.begin(), query.by.end());
        std::set<CountKey> others = wanted;  // keys other than the day, asked for or filtered on
        for (const auto& filter : query.filters) others.insert(filter.first);
        others.erase(CountKey::Day);
        const bool byDay = wanted.count(CountKey::Day) > 0;

        std::string keyList;
        for (CountKey key : query.by) keyList += std::string(Column(key)) + ", ";
        std::string where = " where day >= $1 and day <= $2";
        std::vector<SqlValue> params{query.from, query.to};
        for (const auto& [key, value] : query.filters) {
            params.emplace_back(value);
            where += std::string(" and ") + Column(key) + " = $" + std::to_string(params.size());
        }
        std::string groupBy;
        if (!query.by.empty()) {
            groupBy = " group by " + keyList.substr(0, keyList.size() - 2);
        }

        std::map<std::vector<std::string>, ReportRow> rows;
        auto take = [&](const std::vector<SqlRow>& result, bool hitsColumn) {
            for (const SqlRow& r : result) {
                std::vector<std::string> keys;
                for (std::size_t i = 0; i < query.by.size(); ++i) keys.push_back(r[i].value_or(""));
                const std::int64_t value = r.back() ? std::stoll(*r.back()) : 0;
                ReportRow& row = rows[keys];
                row.keys = keys;
                (hitsColumn ? row.hits : row.machines) = value;
            }
        };
        take(db_->Query("select " + keyList + "sum(hits) from day_counts" + where + groupBy, params), true);

        // Distinct machines from the smallest table that holds every key asked for or filtered on:
        // a counts table where the day is a key (its rows are already distinct per day), a set of
        // machines otherwise.
        std::string machinesSql;
        const bool onlyProduct = others.empty() || (others.size() == 1 && others.count(CountKey::Product));
        if (byDay && others.empty())
            machinesSql = "select " + keyList + "sum(machines) from day_totals" + where + groupBy;
        else if (byDay && onlyProduct)
            machinesSql = "select " + keyList + "sum(machines) from day_product_totals" + where + groupBy;
        else if (byDay && others.size() == 4 && wanted.size() == 5)
            machinesSql = "select " + keyList + "sum(machines) from day_counts" + where + groupBy;
        else {
            const char* table = others.empty() ? "machines_d" : onlyProduct ? "machines_dp" : "machines_all";
            if (others.size() == 1 && !onlyProduct) table = MachinesByDayAnd(*others.begin());
            // Distinct first, then counted: both engines make one pass with a small set of pairs
            // rather than sorting every row of the period by its keys.
            machinesSql = "select " + keyList + "count(*) from (select distinct " + keyList + "machine from " + table +
                          where + ") pairs" + groupBy;
        }
        take(db_->Query(machinesSql, params), false);

        std::vector<ReportRow> out;
        for (auto& [keys, row] : rows)
            if (row.hits > 0 || row.machines > 0) out.push_back(std::move(row));
        return out;
    }

    void Forget(std::int64_t rawBefore, std::int64_t digestsBefore) override {
        db_->BeginWrite();
        try {
            db_->Run("delete from hits where received_at < $1", {rawBefore});
            db_->Run("delete from documents where received_at < $1", {digestsBefore});
            db_->Commit();
        } catch (...) {
            db_->Rollback();
            throw;
        }
    }

    std::vector<std::string> Check() override {
        std::vector<std::string> problems = db_->IntegrityProblems();
        const int version = StoredSchemaVersion(*db_);
        if (version != CurrentSchemaVersion())
            problems.push_back("schema version " + std::to_string(version) + ", expected " +
                               std::to_string(CurrentSchemaVersion()));
        return problems;
    }

    StoreSummary Summary() override {
        StoreSummary summary;
        summary.schemaVersion = StoredSchemaVersion(*db_);
        auto count = [&](const std::string& sql) {
            const auto rows = db_->Query(sql, {});
            return rows.empty() || !rows[0][0] ? std::int64_t{0} : std::stoll(*rows[0][0]);
        };
        summary.hits = count("select count(*) from hits");
        summary.unsplit = count("select count(*) from hits where split = 0");
        summary.documents = count("select count(*) from documents");
        return summary;
    }

    bool Writable() override {
        try {
            db_->BeginWrite();
            db_->Run("insert into documents (digest, received_at) values ($1, $2) on conflict do nothing",
                     {"writability probe", 0});
            db_->Rollback();
            return true;
        } catch (const StoreError&) {
            db_->Rollback();
            return false;
        }
    }

private:
    // Records the document's digest; false when it was kept at or after `since` (a duplicate).
    bool KeepDigest(const IncomingDocument& document, std::int64_t since) {
        if (db_->Run("insert into documents (digest, received_at) values ($1, $2) on conflict do nothing",
                     {document.digest, document.receivedAt}) > 0)
            return true;
        // Kept before the window began: a new upload of the same text, kept again.
        return db_->Run("update documents set received_at = $2 where digest = $1 and received_at < $3",
                        {document.digest, document.receivedAt, since}) > 0;
    }

    void InsertHit(const IncomingDocument& document, const HitRecord& hit) {
        if (!hit.split) {
            db_->Run("insert into hits (received_at, day, split, raw) values ($1, $2, 0, $3)",
                     {document.receivedAt, hit.day, hit.raw});
            return;
        }
        const auto& f = hit.fields;
        db_->Run(
            "insert into hits (received_at, day, split, create_time, action_id, value, uuid, machine, mac, "
            "version, channel, product, user_id) values ($1, $2, 1, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)",
            {document.receivedAt, hit.day, f[kCreateTime], f[kActionId], f[kValue], f[kUuid], hit.machine,
             f[kMac].empty() ? SqlValue() : SqlValue(f[kMac]), f[kVersion], f[kChannel], f[kProductName], f[kUserId]});
    }

    std::unique_ptr<SqlConnection> db_;
};

}  // namespace

std::unique_ptr<Store> MakeSqlStore(std::unique_ptr<SqlConnection> connection) {
    return std::make_unique<SqlStore>(std::move(connection));
}

int CurrentSchemaVersion() { return Migrations().back().version; }

}  // namespace collector
