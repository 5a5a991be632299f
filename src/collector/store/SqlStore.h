// The store's logic, written once over an SqlConnection of either backend.
#pragma once

#include <memory>

#include "collector/store/SqlConnection.h"
#include "collector/store/Store.h"

namespace collector {

// Owns `connection`, whose schema is already current.
std::unique_ptr<Store> MakeSqlStore(std::unique_ptr<SqlConnection> connection);

}  // namespace collector
