// The name of SQLite's own file-system layer on this system, for tests that open a database file
// beneath any layer of the program's.
#pragma once

namespace testsupport {

#ifdef _WIN32
inline constexpr const char* kSystemVfs = "win32";
#else
inline constexpr const char* kSystemVfs = "unix";
#endif

}  // namespace testsupport
