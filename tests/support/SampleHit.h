// A hit with ordinary field values, for tests and benchmarks that store hits.
#pragma once

#include <string>

#include "hit/HitStatis.h"

namespace testsupport {

inline HitStatis SampleHit(const std::string& action) {
    return HitStatis {.id = {},
                      .create_time = {},
                      .action_id = action,
                      .number = "1",
                      .value = "v",
                      .uuid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
                      .mac = "00-1A-2B-3C-4D-5E",
                      .version = "1.0.0.1",
                      .channel = "ch",
                      .product_name = "Tallybook",
                      .user_id = "user"};
}

}  // namespace testsupport
