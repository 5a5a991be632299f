// Sets and removes Tallybook's machine policy values for tests, where the system has machine
// policies (the registry on Windows, and under Wine); elsewhere there is nothing to set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

// True where machine policies exist and can be written by this process.
bool MachinePoliciesExist();

// Sets the DWORD `value` under the policy key `key` (below the machine's policies), or removes
// it for nothing; the destructor removes what was set. Throws std::runtime_error when a value
// cannot be written where policies exist.
class ScopedMachinePolicy {
public:
    ScopedMachinePolicy(std::wstring key, std::wstring value, std::optional<std::uint32_t> data);
    ~ScopedMachinePolicy();
    ScopedMachinePolicy(const ScopedMachinePolicy&) = delete;
    ScopedMachinePolicy& operator=(const ScopedMachinePolicy&) = delete;

private:
    std::wstring key_;
    std::wstring value_;
};

}  // namespace testsupport
