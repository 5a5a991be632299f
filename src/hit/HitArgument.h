// The hit argument: the seven '|'-separated fields that a run takes on its command line and the
// recording library takes per hit, read into a hit record by one rule.
#pragma once

#include <cstddef>
#include <string>

#include "hit/HitStatis.h"

enum class HitArgumentFault {
    None,        // accepted
    FieldCount,  // not exactly seven fields (runs of '|' count as one separator)
    Mode,        // the first field is neither "-start" nor "-install"
};

// Reads the UTF-8 `text` into `hit`: number 1 for "-start", 0 for "-install", value 1, the
// placeholder user id "user_id" as none; mac, id and create_time stay empty. On a fault `hit` is
// left as it was and `fields` holds the number of fields found.
HitArgumentFault ParseHitArgument(const std::string& text, HitStatis& hit, std::size_t& fields, std::string& mode);
