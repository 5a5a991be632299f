// One hit line of a request document: nine values joined by '$' in the order create_time,
// action_id, value, uuid, mac, version, channel, product_name, user_id. A '$' inside a value is
// not escaped, so a line with more than eight separators is split only where one reading alone
// fits what the fields must look like: the time first ("YYYY-MM-DD HH:MM:SS"), `value` "1" (the
// only value a client writes), and `mac` empty or six upper-case hexadecimal pairs joined by '-'.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace collector {

enum HitField {
    kCreateTime,
    kActionId,
    kValue,
    kUuid,
    kMac,
    kVersion,
    kChannel,
    kProductName,
    kUserId,
    kHitFieldCount
};

struct SplitLine {
    bool split = false;  // false: no reading, or more than one, fits; the line is kept whole
    std::array<std::string, kHitFieldCount> fields;
};

// Splits `line`. Never fails: a line that cannot be split answers split == false.
SplitLine SplitHitLine(std::string_view line);

// True for "YYYY-MM-DD HH:MM:SS" with a real calendar date and time of day.
bool IsHitTime(std::string_view text);
// True for "XX-XX-XX-XX-XX-XX" in upper-case hexadecimal.
bool IsMacText(std::string_view text);

}  // namespace collector
