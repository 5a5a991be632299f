// The name of the lock file that stands for a single-instance mutex (POSIX backend).
#pragma once

#include <string>

namespace platform::posix {

// Letters, digits, '-', '_' and '.' stay; every other character becomes "%XX" (two
// hexadecimal digits) or "%uXXXXXX" (above 0xFF), so that distinct names give distinct file
// names and none leaves the folder. ".lock" is appended.
std::string LockFileName(const std::wstring& name);

}  // namespace platform::posix
