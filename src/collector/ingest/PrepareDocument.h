// Turns the lines of one accepted document into records the store keeps: each line split where
// one reading alone fits, the day it counts on, the machine as a keyed hash, and the MAC address
// kept raw only when the configuration asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collector/ingest/MachineKey.h"
#include "collector/store/Store.h"

namespace collector {

struct PrepareOptions {
    bool keepRawMac = false;
};

// `receivedDay` is the day of receipt in the configured time zone; a hit counts on the date its
// client recorded it (the date part of its time, the client's own calendar day), or on
// `receivedDay` when its time cannot be read. Never fails.
IncomingDocument PrepareDocument(std::string_view body, std::vector<std::string> lines, std::int64_t receivedAt,
                                 const std::string& receivedDay, const MachineKey& key, const PrepareOptions& options);

// The line with every MAC address in it replaced by "XX-XX-XX-XX-XX-XX".
std::string MaskMacAddresses(std::string line);

// The day of `unixSeconds` in the process's time zone (set from the configuration), "YYYY-MM-DD".
std::string LocalDay(std::int64_t unixSeconds);

}  // namespace collector
