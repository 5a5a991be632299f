/*
 * Splits a hit argument and fills a hit record from its fields by position, refusing it before the
 * caller's record is touched.
 */
#include "hit/HitArgument.h"

#include <vector>

#include "hit/TextUtil.h"

HitArgumentFault ParseHitArgument(const std::string& text, HitStatis& hit, std::size_t& fields, std::string& mode) {
    const std::vector<std::string> parts = SplitString("|", text);
    fields = parts.size();
    // Empty fields vanish in the split, so "-start|a||c|d|e|f" counts six and is refused; mode is
    // then left unset.
    if (parts.size() != 7) return HitArgumentFault::FieldCount;
    mode = parts[0];
    int number;
    if (parts[0] == "-start") {
        number = 1;
    } else if (parts[0] == "-install") {
        number = 0;
    } else {
        return HitArgumentFault::Mode;
    }
    // Filling a fresh record clears whatever the caller's hit held before.
    HitStatis read;
    read.number = std::to_string(number);
    read.value = std::to_string(1);
    read.action_id = parts[1];
    read.channel = parts[2];
    read.uuid = parts[3];
    read.version = parts[4];
    read.product_name = parts[5];
    if (parts[6] != "user_id") read.user_id = parts[6];
    hit = std::move(read);
    return HitArgumentFault::None;
}
