// The store's schema history: each step brings a store from one version to the next, with a
// twin per dialect only where the dialects differ. A store records its version in
// collector_schema; the program applies the steps a store lacks, in order, each in the
// transaction that records it.
#pragma once

#include <string>
#include <vector>

#include "collector/store/SqlConnection.h"

namespace collector {

struct Migration {
    int version;       // the version the store has after this step
    const char* name;  // what the step does
    const char* sqlite;
    const char* postgres;  // nullptr: the same text as for SQLite
};

const std::vector<Migration>& Migrations();

// The version recorded in the store; 0 for a store without the schema table.
int StoredSchemaVersion(SqlConnection& connection);

// Applies every step the store lacks. Throws StoreError for a store of a newer version than
// the last step (naming both versions), or when a step fails (that step is rolled back).
void MigrateForward(SqlConnection& connection);

}  // namespace collector
