#include "platform/MachinePolicy.h"

#include "platform/win32/Windows.h"

namespace platform {

PolicyValue ReadMachinePolicy(const std::wstring& key, const std::wstring& value) {
    // SOFTWARE\Policies is shared by 32- and 64-bit programs: no view needs choosing.
    const std::wstring path = L"SOFTWARE\\Policies\\" + key;
    DWORD data = 0;
    DWORD size = sizeof data;
    const LONG result =
        RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), value.c_str(), RRF_RT_REG_DWORD, nullptr, &data, &size);
    if (result == ERROR_FILE_NOT_FOUND) return PolicyValue::NotSet;  // no key, or no value
    if (result != ERROR_SUCCESS) return PolicyValue::Other;          // another type, or no access
    return data != 0 ? PolicyValue::NonZero : PolicyValue::Zero;
}

}  // namespace platform
