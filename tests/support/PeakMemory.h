// Runs measured through the peak_memory program (peak_memory_main.cpp), which writes the largest
// resident set of the program it starts, alone, to a file: the limit a whole run must stay under
// and the reading of that file.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "support/TempDir.h"

namespace testsupport {

// One limit for every measured run: above what a run needs, sanitizer builds included (one
// that builds a request of 10 MB peaks near 130 MB there, a run with one hit near 55 MB), and far
// below an endless reply kept in memory.
inline constexpr long kPeakResidentLimitKb = 160 * 1024;

// The figure peak_memory wrote to `path`, in kilobytes; 0 when it wrote none (or no number).
inline long ReadPeakKb(const std::filesystem::path& path) { return std::atol(ReadFileBytes(path).c_str()); }

}  // namespace testsupport
