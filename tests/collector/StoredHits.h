// What a collector's store holds, read behind the collector's back: how many times each hit is
// kept, by its uuid, from an SQLite file or a PostgreSQL database (a postgresql:// URI). Throws
// std::runtime_error when the store cannot be read.
#pragma once

#include <map>
#include <string>

namespace collectortest {

std::map<std::string, int> HitsByUuid(const std::string& database);

// "" when each hit in `hits` is kept once; otherwise how many are kept more than once, and the
// first of them (for a failure message).
std::string KeptMoreThanOnce(const std::map<std::string, int>& hits);

}  // namespace collectortest
