// The upload cycle: one attempt to post the oldest stored hits and delete them once accepted.
#pragma once

#include <atomic>

#include "files/InstallSettings.h"

class zr_StatisticDB;

// Posts up to 100 hits of `store` to StatisticsUrl(settings); when the server's reply is exactly
// "success", deletes exactly those rows by id. True when the server accepted the batch (the
// delete was then attempted). Raising `cancel` (may be null) from another thread ends a post
// under way: false, the rows kept.
bool SendHITStatis(zr_StatisticDB& store, const InstallSettings& settings, const std::atomic<bool>* cancel = nullptr);
