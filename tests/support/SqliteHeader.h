// The 16 bytes every SQLite database file stored in the clear begins with.
#pragma once

#include <string>

namespace testsupport {

inline const std::string kSqliteHeader("SQLite format 3\0", 16);

}  // namespace testsupport
