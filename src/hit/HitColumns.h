// The columns of the hit record, in the order of StatisOperationTable: each column's name, the
// field that holds it, who fills it and whether the request line carries it. The store's
// statements, the hit queue, the request line and the operator tool's listing all walk this one
// table.
#pragma once

#include <array>
#include <string>

#include "hit/HitStatis.h"

struct HitColumn {
    const char* name;
    std::string HitStatis::*field;
    bool assignedByStore;  // id and create_time: the store fills them when the row is inserted
    bool sent;             // part of the request line (all but id and number)
};

inline constexpr std::array<HitColumn, 11> kHitColumns{{
    {"id", &HitStatis::id, true, false},
    {"create_time", &HitStatis::create_time, true, true},
    {"action_id", &HitStatis::action_id, false, true},
    {"number", &HitStatis::number, false, false},
    {"value", &HitStatis::value, false, true},
    {"uuid", &HitStatis::uuid, false, true},
    {"mac", &HitStatis::mac, false, true},
    {"version", &HitStatis::version, false, true},
    {"channel", &HitStatis::channel, false, true},
    {"product_name", &HitStatis::product_name, false, true},
    {"user_id", &HitStatis::user_id, false, true},
}};
