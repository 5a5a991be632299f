// The upload cycle: one attempt to post the oldest stored hits and delete them once accepted.
#pragma once

#include <atomic>

#include "files/InstallSettings.h"

// Posts up to 100 stored hits; when the server's reply is exactly "success", deletes exactly
// those rows by id. True when the server accepted the batch (the delete was then attempted).
bool SendHITStatis();

class zr_StatisticDB;
// The same with the hits of `store`, posted to StatisticsUrl(settings). Raising `cancel` (may be
// null) from another thread ends a post under way: false, the rows kept.
bool SendHITStatis(zr_StatisticDB& store, const InstallSettings& settings,
                   const std::atomic<bool>* cancel = nullptr);
