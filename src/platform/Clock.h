// Time services: local calendar time, a millisecond tick count, sleeping and the wait-time value
// the platform's waits share.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    int milliseconds = 0;
};

// The current local time with milliseconds.
LocalTime CurrentLocalTime();
// Milliseconds from an arbitrary fixed point, wrapping at 2^32.
uint32_t TickCountMs();
// Pauses the calling thread.
void SleepMs(uint32_t milliseconds);

// Wait time meaning "without limit" (Win32's INFINITE).
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

}  // namespace platform
