// The hit record: one counted event, in the column order of StatisOperationTable (HitColumns.h
// names each column).
#pragma once

#include <string>

// Eleven narrow texts holding UTF-8; a new record has every field empty.
struct HitStatis {
    std::string id;
    std::string create_time;
    std::string action_id;
    std::string number;
    std::string value;
    std::string uuid;
    std::string mac;
    std::string version;
    std::string channel;
    std::string product_name;
    std::string user_id;

    bool operator==(const HitStatis&) const = default;
};
