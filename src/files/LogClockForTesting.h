// For tests only: fixes the time that stamps diagnostic log entries, so that entries can be
// compared byte for byte. The program never calls it.
#pragma once

#include "platform/Clock.h"

// The clock LogNow() reads; nullptr restores the real local time.
using LogClock = platform::LocalTime (*)();
void SetLogClock(LogClock clock);
