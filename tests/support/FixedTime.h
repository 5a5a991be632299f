// A fixed local time for tests that compare diagnostic log entries byte for byte: its stamp is
// "[2016-8-3 09:05:07:42]".
#pragma once

#include "platform/Clock.h"

namespace testsupport {

inline platform::LocalTime FixedTime() { return platform::LocalTime{2016, 8, 3, 9, 5, 7, 42}; }

}  // namespace testsupport
