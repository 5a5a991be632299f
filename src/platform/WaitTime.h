// The time-out value shared by the platform's waits.
#pragma once

#include <cstdint>

namespace platform {

// Wait time meaning "without limit" (Win32's INFINITE).
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

}  // namespace platform
