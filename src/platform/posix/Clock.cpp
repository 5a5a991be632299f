/*
 * Takes dates from the wall clock and tick counts from the monotonic clock, which setting the
 * system time does not move.
 */
#include "platform/Clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

LocalTime CurrentLocalTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    LocalTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = static_cast<unsigned>(parts.tm_hour);
    t.minute = static_cast<unsigned>(parts.tm_min);
    t.second = static_cast<unsigned>(parts.tm_sec);
    t.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    return t;
}

uint32_t TickCountMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, so the count wraps after 4294967296 ms, about 49.7 days.
    return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal cuts the sleep short and leaves the remainder in left, so the loop sleeps only what
    // is still due.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

}  // namespace platform
