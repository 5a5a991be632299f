#include "files/DiagnosticLog.h"

#include <atomic>
#include <cstdarg>

#include "files/DataFolders.h"
#include "files/LogFormat.h"
#include "platform/FileSystem.h"
#include "platform/TextCodec.h"
#include "platform/WideFormat.h"

namespace {

std::atomic<bool> g_loggingDisabled{false};

// Appends one whole entry with a single write, so entries of concurrent writers never mix.
// The file is a text file: line feeds reach it as the system's line end.
bool AppendEntry(const std::string& message) {
    const std::wstring path = GetLogFolder() + kLogFileName;
    std::string entry = FormatLogTimestamp(LogNow());
    entry += message;
    entry += LogLineEnd();
    return platform::AppendTextToFile(path, entry);
}

}  // namespace

bool IsLogEnabled() { return IsDebugMode(); }

void DisableLogging() { g_loggingDisabled = true; }

int LogPrintA(const char* format, ...) {
    if (g_loggingDisabled || !IsLogEnabled()) return 0;
    va_list args;
    va_start(args, format);
    std::string message;
    const int result = platform::FormatNarrowV(message, format, args);
    va_end(args);
    if (!AppendEntry(message)) return 0;
    return result;
}

int LogPrintW(const wchar_t* format, ...) {
    if (g_loggingDisabled || !IsLogEnabled()) return 0;
    va_list args;
    va_start(args, format);
    std::wstring message;
    const int result = platform::FormatWideV(message, format, args);
    va_end(args);
    if (!AppendEntry(NarrowLogText(message))) return 0;
    return result;
}
