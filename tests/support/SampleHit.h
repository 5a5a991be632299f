// Hits with ordinary field values, for tests and benchmarks that store, queue or send hits.
#pragma once

#include <string>

#include "hit/HitStatis.h"

namespace testsupport {

// A hit of `action` and `number`; every other field the producer fills holds a fixed value.
inline HitStatis SampleHit(const std::string& action, const std::string& number = "1") {
    return HitStatis{.id = {},
                     .create_time = {},
                     .action_id = action,
                     .number = number,
                     .value = "v",
                     .uuid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
                     .mac = "00-1A-2B-3C-4D-5E",
                     .version = "1.0.0.1",
                     .channel = "ch",
                     .product_name = "Tallybook",
                     .user_id = "user"};
}

// A hit whose every field the producer fills carries `tag`, except the MAC address, version,
// channel and product name: the line it is sent as shows which hit it was.
inline HitStatis TaggedHit(const std::string& tag) {
    return HitStatis{.id = {},
                     .create_time = {},
                     .action_id = "a-" + tag,
                     .number = "n-" + tag,
                     .value = "v-" + tag,
                     .uuid = "u-" + tag,
                     .mac = "00-1A-2B-3C-4D-5E",
                     .version = "7.2.0",
                     .channel = "C01",
                     .product_name = "demo",
                     .user_id = "user-" + tag};
}

}  // namespace testsupport
