// Process environment: variables and the program's command line.
#pragma once

#include <optional>
#include <string>

// <windows.h>, where it was included first, maps this name to GetEnvironmentVariableA/W.
#ifdef GetEnvironmentVariable
#undef GetEnvironmentVariable
#endif

namespace platform {

// The value of an environment variable, when it is set.
std::optional<std::string> GetEnvironmentVariable(const char* name);

// The command line after the program's own name, as one wide text: here the arguments
// joined by single blanks (POSIX has no raw command line).
std::wstring CommandLineTail(int argc, char** argv);

}  // namespace platform
