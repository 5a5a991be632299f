/*
 * Reads the store through one read-only connection that the object owns and keeps open between
 * calls. Open must succeed first; the reading methods fail on a closed connection. Results are
 * gathered in locals and handed over once the whole read has succeeded, except in ForEachHit,
 * which passes each row on as it comes.
 */
#include "store/StoreReader.h"

#include <utility>

#include "store/CppSQLite3DB.h"
#include "store/StoreFiles.h"

StoreReader::StoreReader(InstallSettings settings)
    : settings_(std::move(settings)), db_(std::make_unique<CppSQLite3DB>()) {}

// Defined here, where CppSQLite3DB is complete, because unique_ptr needs the full type to delete
// it.
StoreReader::~StoreReader() = default;

StoreOpen StoreReader::Open(std::string& detail) {
    if (db_->isOpen()) return StoreOpen::Opened;
    return OpenStore(settings_, StoreAccess::Read, *db_, detail);
}

bool StoreReader::ForEachHit(long long limit, const std::function<bool(const HitStatis&)>& each, std::string& error) {
    if (!db_->isOpen()) {
        error = "the store is not open";
        return false;
    }
    const std::string sql = OldestHitsSql(limit);  // the upload's own query
    try {
        // A stop asked for by `each` still counts as success.
        for (CppSQLite3Query query = db_->execQuery(sql.c_str()); !query.eof(); query.nextRow())
            if (!each(HitFromRow(query))) break;
        return true;
    } catch (const CppSQLite3Exception& e) {
        error = e.errorMessage();
    }
    return false;
}

bool StoreReader::OldestHits(long long limit, std::vector<HitStatis>& hits, std::string& error) {
    std::vector<HitStatis> read;
    const bool done = ForEachHit(
        limit,
        [&read](const HitStatis& hit) {
            read.push_back(hit);
            return true;
        },
        error);
    if (done) hits = std::move(read);
    return done;
}

bool StoreReader::Summarize(PendingSummary& summary, std::string& error) {
    if (!db_->isOpen()) {
        error = "the store is not open";
        return false;
    }
    try {
        // An aggregate without GROUP BY gives one row even for an empty table: count 0 and two
        // NULLs, which leave both times empty. With ids 4, 7 and 9 it gives 3 and the times of 4
        // and 9.
        CppSQLite3Query query = db_->execQuery(
            "select count(*) as pending,"
            " (select create_time from StatisOperationTable order by id limit 1) as oldest,"
            " (select create_time from StatisOperationTable order by id desc limit 1) as newest"
            " from StatisOperationTable;");
        PendingSummary result;
        if (const char* pending = query.fieldValue("pending")) result.count = std::stoll(pending);
        CopyField(query, "oldest", result.oldest);
        CopyField(query, "newest", result.newest);
        summary = result;
        return true;
    } catch (const CppSQLite3Exception& e) {
        error = e.errorMessage();
    } catch (const std::exception& e) {
        // std::stoll reports a count text it cannot convert this way.
        error = e.what();
    }
    return false;
}

bool StoreReader::CheckIntegrity(std::vector<std::string>& problems, std::string& error) {
    if (!db_->isOpen()) {
        error = "the store is not open";
        return false;
    }
    try {
        std::vector<std::string> lines;
        for (CppSQLite3Query query = db_->execQuery("PRAGMA integrity_check;"); !query.eof(); query.nextRow()) {
            std::string line;
            CopyField(query, "integrity_check", line);
            lines.push_back(line);
        }
        // True means that the check ran; damage it found is told in the lines.
        problems = lines;
        return true;
    } catch (const CppSQLite3Exception& e) {
        error = e.errorMessage();
    }
    return false;
}
