// Machine policies: values an administrator sets for every account of the machine.
#pragma once

#include <string>

namespace platform {

// What a machine policy value holds.
enum class PolicyValue {
    NotSet,   // no such policy (and always on systems that keep no machine policies)
    Zero,     // a 32-bit number that is 0
    NonZero,  // a 32-bit number that is not 0
    Other,    // set, but not a 32-bit number, or it could not be read
};

// The machine policy `value` under the policy key `key` (a path below the machine's policies,
// such as "Mervo Sheafworks\\Tallybook"). Where the system keeps machine policies (Windows: the
// registry under HKEY_LOCAL_MACHINE\SOFTWARE\Policies, as a REG_DWORD) it is read afresh on every
// call; a system without them answers NotSet. Never fails otherwise.
PolicyValue ReadMachinePolicy(const std::wstring& key, const std::wstring& value);

}  // namespace platform
