/*
 * Builds the text parts of a log entry and supplies its time. The clock pointer is atomic, so it
 * can be replaced while other threads are stamping entries.
 */
#include "files/LogFormat.h"

#include <atomic>
#include <cstdio>

#include "files/LogClockForTesting.h"

namespace {
std::atomic<LogClock> g_clock{nullptr};
}

std::string FormatLogTimestamp(const platform::LocalTime& t) {
    char buffer[96];
    // March 7 at 9:05:02 and 41 ms in 2024 gives "[2024-3-7 09:05:02:41]".
    const int n = std::snprintf(buffer, sizeof buffer, "[%d-%d-%d %02u:%02u:%02u:%d]", t.year, t.month, t.day, t.hour,
                                t.minute, t.second, t.milliseconds);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string NarrowLogText(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        // Where wchar_t is signed, a negative value becomes a huge one here and so ends as '?'.
        const auto value = static_cast<unsigned long>(c);
        out += value <= 0xFF ? static_cast<char>(value) : '?';
    }
    return out;
}

const char* LogLineEnd() { return "\n"; }

void SetLogClock(LogClock clock) { g_clock.store(clock); }

platform::LocalTime LogNow() {
    const LogClock clock = g_clock.load();
    return clock != nullptr ? clock() : platform::CurrentLocalTime();
}
