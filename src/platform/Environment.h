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

// The command line after the program's own name, as one wide text. Where the system keeps the
// raw command line (Windows) it is its text after the name and the white space behind it,
// quotes and all, and the arguments are not looked at; elsewhere the arguments joined by
// single blanks.
std::wstring CommandLineTail(int argc, char** argv);

}  // namespace platform
