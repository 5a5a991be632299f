/*
 * Writes one registry value under the machine's policies for as long as an object lives, and takes
 * it away again. Where there is no registry, the same class only accepts a request for no value.
 */
#include "support/MachinePolicyEdit.h"

#include <stdexcept>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace testsupport {

#ifdef _WIN32

namespace {

std::wstring PolicyPath(const std::wstring& key) { return L"SOFTWARE\\Policies\\" + key; }

void RemoveValue(const std::wstring& key, const std::wstring& value) {
    // The result is ignored, since a value that is not there is an ordinary case.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, PolicyPath(key).c_str(), value.c_str());
}

}  // namespace

bool MachinePoliciesExist() { return true; }

ScopedMachinePolicy::ScopedMachinePolicy(std::wstring key, std::wstring value, std::optional<std::uint32_t> data)
    : key_(std::move(key)), value_(std::move(value)) {
    // Removing first makes an empty `data` mean "not set", whatever the machine held before; that
    // earlier value is not put back.
    RemoveValue(key_, value_);
    if (!data) return;
    const DWORD dword = *data;
    const LONG result =
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, PolicyPath(key_).c_str(), value_.c_str(), REG_DWORD, &dword, sizeof dword);
    if (result != ERROR_SUCCESS) throw std::runtime_error("cannot set a machine policy: " + std::to_string(result));
}

ScopedMachinePolicy::~ScopedMachinePolicy() { RemoveValue(key_, value_); }

#else

bool MachinePoliciesExist() { return false; }

ScopedMachinePolicy::ScopedMachinePolicy(std::wstring key, std::wstring value, std::optional<std::uint32_t> data)
    : key_(std::move(key)), value_(std::move(value)) {
    if (data) throw std::runtime_error("this system keeps no machine policies");
}

ScopedMachinePolicy::~ScopedMachinePolicy() = default;

#endif

}  // namespace testsupport
