// Hit request construction: the batch of stored hits that one upload sends, and its JSON text.
#pragma once

#include <string>
#include <vector>

#include "hit/HitStatis.h"

class zr_StatisticDB;

// The most hits that one upload reads and sends.
inline constexpr int kHitBatchSize = 100;

// The nine sent fields of `hit` (create_time, action_id, value, uuid, mac, version, channel,
// product_name, user_id) joined by "$", byte for byte; id and number are left out.
std::string HitLine(const HitStatis& hit);

// The request document for `batch`: a JSON array of its hit lines in batch order, ended by one
// line feed; the empty text for an empty batch.
std::string HitRequestDocument(const std::vector<HitStatis>& batch);

// Reads up to kHitBatchSize stored hits into `records` (replacing what it held) and returns
// their request document; the empty text when nothing is pending or the store is not open.
std::string ConstructHITRequest(std::vector<HitStatis>& records);
// The same from `store`.
std::string ConstructHITRequest(zr_StatisticDB& store, std::vector<HitStatis>& records);
