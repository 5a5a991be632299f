// The operator tool's reader of the statistics store: the existing store opened read-only with
// the installation settings it is given, its pending hits read one at a time, a summary and the
// integrity check. It creates nothing, writes nothing and logs nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/InstallSettings.h"
#include "hit/HitStatis.h"
#include "store/StoreOpener.h"

class CppSQLite3DB;

// The pending hits at a glance; times are the create_time texts of the lowest and highest id.
struct PendingSummary {
    long long count = 0;
    std::string oldest;
    std::string newest;
};

class StoreReader {
public:
    explicit StoreReader(InstallSettings settings);
    ~StoreReader();
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    // Opens the store for reading (see OpenStore); Opened at once when it is open.
    StoreOpen Open(std::string& detail);

    // Hands the pending hits to `each`, oldest first, in the order an upload reads them, at most
    // `limit` (all when negative); stops early when `each` answers false. False with `error`
    // when the store is not open or a row cannot be read (the hits handed over so far stand).
    bool ForEachHit(long long limit, const std::function<bool(const HitStatis&)>& each, std::string& error);
    // The oldest `limit` pending hits, as the next upload reads them; false with `error` as above.
    bool OldestHits(long long limit, std::vector<HitStatis>& hits, std::string& error);
    // Counts the pending hits; false with `error` when the store is not open or the query fails.
    bool Summarize(PendingSummary& summary, std::string& error);
    // Runs SQLite's integrity check; `problems` receives its lines (just "ok" for a sound file).
    // False with `error` when the check itself cannot run (a badly damaged file).
    bool CheckIntegrity(std::vector<std::string>& problems, std::string& error);

private:
    const InstallSettings settings_;
    std::unique_ptr<CppSQLite3DB> db_;
};
