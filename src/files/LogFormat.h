// The pieces of one diagnostic log entry: time stamp, narrowed message, line end.
#pragma once

#include <string>

#include "platform/Clock.h"

// "[year-month-day hh:mm:ss:ms]" with no leading zeros on year, month, day and milliseconds.
std::string FormatLogTimestamp(const platform::LocalTime& time);

// Wide message to log bytes: U+0000..U+00FF become that byte, anything above becomes '?'.
std::string NarrowLogText(const std::wstring& text);

// The text-file line end of this platform.
const char* LogLineEnd();

// The clock that stamps entries; tests install a fixed one. nullptr restores the real clock.
using LogClock = platform::LocalTime (*)();
void SetLogClock(LogClock clock);
platform::LocalTime LogNow();
