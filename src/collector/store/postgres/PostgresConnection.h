// The PostgreSQL backend of SqlConnection, through libpq: statements prepared once per
// connection, parameters sent as text, commits durable as the server's synchronous_commit makes
// them (on by default: a commit returns once its WAL record is flushed).
#pragma once

#include <memory>
#include <string>

#include "collector/store/SqlConnection.h"

namespace collector {

// Connects to `uri` (postgresql://...). Throws StoreError naming the server without the
// password.
std::unique_ptr<SqlConnection> OpenPostgres(const std::string& uri);

// `uri` with any password replaced by "***", for messages.
std::string RedactUri(const std::string& uri);

}  // namespace collector
