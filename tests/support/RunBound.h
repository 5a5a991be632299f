// How long one run of the program may take against a collector that never answers well, for the
// tests that start whole runs: the upload's whole-exchange bound (5000 ms x (3 attempts + 2)) and
// the room they leave for starting the program (under Wine too) and storing its hit.
#pragma once

#include <chrono>

namespace testsupport {

inline constexpr std::chrono::seconds kWholeExchangeBound{25};
inline constexpr std::chrono::seconds kRunStartMargin{35};
// The longest a test waits for such a run before calling it stuck.
inline constexpr std::chrono::seconds kBoundedRunLimit = kWholeExchangeBound + kRunStartMargin;

}  // namespace testsupport
