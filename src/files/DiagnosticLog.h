// The diagnostic log: time-stamped entries appended to Tallybook.txt while log.lib exists.
#pragma once

#include <string>

// The log's file name in the log folder.
inline constexpr const wchar_t* kLogFileName = L"Tallybook.txt";

// Appends one entry from a narrow printf format. Returns the length of the message,
// negative when it could not be formatted, 0 when logging is off or the file cannot be opened.
int LogPrintA(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends one entry from a wide printf format; "%s" takes a wide text as on Windows.
// Each character above U+00FF is written as '?'. Returns the length in wide characters.
int LogPrintW(const wchar_t* format, ...);

// True when the diagnostic marker exists (IsDebugMode: the same test, under the log's name).
bool IsLogEnabled();

// Silences both writers for the rest of the process: they return 0 and touch no file or
// folder. For the operator tool, which reads the store without adding to the program's log.
void DisableLogging();
