#include "platform/MachinePolicy.h"

namespace platform {

// POSIX systems keep no machine policies: an administrator uses the settings file instead.
PolicyValue ReadMachinePolicy(const std::wstring&, const std::wstring&) { return PolicyValue::NotSet; }

}  // namespace platform
