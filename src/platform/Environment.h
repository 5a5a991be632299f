// Process environment: variables, the program's command line, its standard input and output, and
// where its settings file lies when nobody names one.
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

// True when the process's standard input is an interactive terminal (a console), so that a
// question asked there can be answered by a person; false for a file, pipe, device or none.
bool StandardInputIsTerminal();

// Makes standard output pass its bytes unchanged where the runtime would turn each line feed into
// the system's line end (Windows' text mode), so that a document written there is exact; elsewhere
// nothing to do. Call before anything is written.
void UseBinaryStandardOutput();

// The default settings file as a path in the text GetEnvironmentVariable answers (UTF-8 on Windows,
// the file system's bytes elsewhere; PathTextToWide makes it a wide path): on Windows
// "tallybook.conf" in MachineSettingsFolder(), one file for every program of the machine whatever
// folder it runs from; elsewhere the path compiled in (TALLYBOOK_CONFIG_PATH). Empty when the
// system names no common application data folder.
std::string DefaultSettingsPath();

#ifdef _WIN32
// The folder of the machine's installation settings: "Tallybook" in the system's common
// application data folder (C:\ProgramData\Tallybook). Unlike the data folder it does not follow
// TALLYBOOK_COMMON_APPDATA: the settings belong to the machine. Only administrators may change
// what is in it (the installer sets its access list). Empty when the system names no such folder.
std::wstring MachineSettingsFolder();
#endif

}  // namespace platform
