/*
 * Builds the query for pending hits, checks the store's two files before they are opened, and
 * turns result rows into hits through the column table.
 */
#include "store/StoreFiles.h"

#include "files/DataFolders.h"
#include "hit/HitColumns.h"
#include "store/CppSQLite3Query.h"

void CopyField(const CppSQLite3Query& query, const char* name, std::string& field) {
    if (const char* value = query.fieldValue(name)) field = value;
}

std::string OldestHitsSql(long long limit) {
    std::string sql = "select * from StatisOperationTable";
    // Zero is a real limit: it adds "limit 0" and yields no rows, while -1 adds no limit clause.
    if (limit >= 0) sql += " limit " + std::to_string(limit);
    return sql + ";";
}

std::optional<std::wstring> ForeignStoreFile(const std::wstring& storePath) {
    for (const std::wstring& file : {storePath, storePath + kJournalSuffix})
        if (IsForeignFile(file)) return file;
    return std::nullopt;
}

HitStatis HitFromRow(const CppSQLite3Query& query) {
    HitStatis hit;
    for (const HitColumn& column : kHitColumns) CopyField(query, column.name, hit.*column.field);
    return hit;
}
