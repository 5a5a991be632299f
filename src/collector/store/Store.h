// The collector's store: one interface over two backends (an SQLite file, a PostgreSQL
// database), one schema history, counts per day kept as hits arrive so that reports never scan
// the raw hits. Every operation throws StoreError when the store fails; a failed Commit keeps
// nothing of any of its documents.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "collector/ingest/HitLine.h"

namespace collector {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One hit line, ready to keep.
struct HitRecord {
    bool split = false;
    std::array<std::string, kHitFieldCount> fields;  // when split; fields[kMac] empty unless kept
    std::string raw;                                 // an unsplit line as received (MAC addresses masked unless kept)
    std::string day;                                 // "YYYY-MM-DD": the day the hit counts on
    std::string machine;                             // keyed hash of the machine (split lines)
};

// One request document, checked and prepared.
struct IncomingDocument {
    std::string digest;           // SHA-256 of the body, hexadecimal
    std::int64_t receivedAt = 0;  // seconds since the epoch
    std::vector<HitRecord> hits;
};

enum class CommitOutcome { Stored, Duplicate };

// The keys a report may count by, in their fixed order of output.
enum class CountKey { Day, Product, Version, Channel, Action };
inline constexpr std::array<const char*, 5> kCountKeyNames{"day", "product", "version", "channel", "action"};

struct ReportQuery {
    std::vector<CountKey> by;                 // empty: one row for the whole period
    std::string from, to;                     // days, inclusive
    std::map<CountKey, std::string> filters;  // only hits whose key has this value
};

struct ReportRow {
    std::vector<std::string> keys;  // the values of `by`, in its order
    std::int64_t hits = 0;
    std::int64_t machines = 0;  // distinct machines within the row
};

struct StoreSummary {
    int schemaVersion = 0;
    std::int64_t hits = 0;     // raw hits kept
    std::int64_t unsplit = 0;  // of which kept whole
    std::int64_t documents = 0;
};

class Store {
public:
    virtual ~Store() = default;

    // Keeps the documents in one transaction and answers each one's outcome, in order, once the
    // transaction is committed and synced. A document whose digest was kept at or after
    // `duplicateSince` (also one earlier in the same call) is a duplicate and keeps nothing.
    virtual std::vector<CommitOutcome> Commit(const std::vector<const IncomingDocument*>& documents,
                                              std::int64_t duplicateSince) = 0;

    // Hits and distinct machines over the query's period, sorted by the keys.
    virtual std::vector<ReportRow> Report(const ReportQuery& query) = 0;

    // Removes raw hits received before `rawBefore` (the day counts stay) and document digests
    // kept before `digestsBefore`.
    virtual void Forget(std::int64_t rawBefore, std::int64_t digestsBefore) = 0;

    // Integrity problems found (empty when sound), and what the store holds.
    virtual std::vector<std::string> Check() = 0;
    virtual StoreSummary Summary() = 0;

    // Whether a write goes through now (a write that is rolled back).
    virtual bool Writable() = 0;
};

// How a command opens the store.
enum class OpenMode {
    Serve,  // create the store or migrate it forward
    Read,   // an existing store of the current schema only, read-only where the backend can
};

// Opens `database` (a file path or a postgresql:// URI). Throws StoreError naming the store
// (never a password) when it cannot be opened, when it is of a newer schema than this program
// knows, or, in Read mode, when it is missing or of an older schema.
std::unique_ptr<Store> OpenStore(const std::string& database, OpenMode mode);

// The newest schema version this program knows.
int CurrentSchemaVersion();

}  // namespace collector
