// The SQLite backend of SqlConnection: one database file in write-ahead-log mode, every commit
// synced (synchronous=FULL), statements prepared once and kept.
#pragma once

#include <memory>
#include <string>

#include "collector/store/SqlConnection.h"

namespace collector {

// Opens `path`; with `create`, makes the file when it is missing (mode 0640 under the caller's
// umask), otherwise refuses a missing file. `readOnly` opens it for reading only. Throws
// StoreError naming the path.
std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, bool create, bool readOnly);

}  // namespace collector
