// The statistics store's files (the store and its rollback journal) and the one check that they
// are ours before any connection opens them.
#pragma once

#include <optional>
#include <string>

#include "hit/HitStatis.h"

class CppSQLite3Query;

// The engine's rollback journal: the store's path followed by this.
inline constexpr const wchar_t* kJournalSuffix = L"-journal";
// The lock file by which the store's writers take turns: the store's path followed by this.
inline constexpr const wchar_t* kStoreLockSuffix = L"-lock";
// The store's one table.
inline constexpr const char* kStoreTableName = "StatisOperationTable";

// The store at `storePath` or its journal, whichever is not a plain file of ours (a link, a
// folder, a device, a fifo, a second name of another file); nothing when both are ours or
// absent. Whatever it names is to be left alone: neither opened nor changed.
std::optional<std::wstring> ForeignStoreFile(const std::wstring& storePath);

// The upload's read of the pending hits: the oldest `limit` rows (every row when negative), in the
// order of a plain scan of the table, which is ascending id.
std::string OldestHitsSql(long long limit);

// The text of column `name` of the query's current row into `field`; a NULL leaves it as it was.
// Throws CppSQLite3Exception for a missing column.
void CopyField(const CppSQLite3Query& query, const char* name, std::string& field);

// The hit in the current row of a query over StatisOperationTable: each column copied into the
// field of its name; a NULL leaves its field empty. Throws CppSQLite3Exception for a missing column.
HitStatis HitFromRow(const CppSQLite3Query& query);
