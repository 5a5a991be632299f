// The pieces of one diagnostic log entry: time stamp, narrowed message, line end.
#pragma once

#include <string>

#include "platform/Clock.h"

// "[year-month-day hh:mm:ss:ms]" with no leading zeros on year, month, day and milliseconds.
std::string FormatLogTimestamp(const platform::LocalTime& time);

// Wide message to log bytes: U+0000..U+00FF become that byte, anything above becomes '?'.
std::string NarrowLogText(const std::wstring& text);

// The line end written after each entry: a line feed. The platform's text file writes it as
// that system's line end (CR LF on Windows).
const char* LogLineEnd();

// The time that stamps an entry: the local time now (LogClockForTesting.h fixes it for tests).
platform::LocalTime LogNow();
