// The dashboard: the pages that show the counts, behind the configuration's dashboard_token.
#pragma once

#include <memory>

#include "collector/config/CollectorConfig.h"
#include "collector/serve/PageHandler.h"

namespace collector {

// The dashboard for `config` (whose dashboard_token is set), reading the store through a
// connection of its own. Throws StoreError when the store cannot be opened.
std::unique_ptr<PageHandler> MakeDashboard(const CollectorConfig& config);

}  // namespace collector
