/*
 * Wall-clock time, ticks and sleeping, each taken straight from Win32.
 */
#include "platform/Clock.h"

#include "platform/win32/Windows.h"

namespace platform {

LocalTime CurrentLocalTime() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LocalTime t;
    t.year = now.wYear;
    t.month = now.wMonth;
    t.day = now.wDay;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    t.milliseconds = now.wMilliseconds;
    return t;
}

// Wraps to 0 after about 49.7 days; unsigned differences survive it: 4 - 0xFFFFFFFF is 5.
uint32_t TickCountMs() { return static_cast<uint32_t>(GetTickCount()); }

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace platform
