// The adapter list from the IP Helper (GetAdaptersInfo); the bus of each adapter from the
// device instance path ("PnpInstanceID") that the network adapter class key keeps for it.
#include "platform/NetworkAdapters.h"

#include "platform/TextCodec.h"
#include "platform/win32/Windows.h"

#include <iphlpapi.h>

#include <algorithm>
#include <memory>

namespace platform {
namespace {

constexpr const wchar_t* kNetworkClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

// The longest adapter name taken, in wide characters with the terminator.
constexpr int kAdapterNameChars = 130;
// The device instance path is read into this many bytes; a longer one does not count.
constexpr DWORD kInstancePathBytes = 260;

struct GlobalFreer {
    void operator()(void* block) const { GlobalFree(block); }
};

// Owns an open registry key.
class RegistryKey {
public:
    RegistryKey(HKEY parent, const std::wstring& path) {
        if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~RegistryKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The adapter name (an ANSI GUID text) as wide text, cut to the buffer the lookup allows.
std::wstring WideAdapterName(const char* name) {
    wchar_t wide[kAdapterNameChars] = {};
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, kAdapterNameChars) == 0) return {};
    wide[kAdapterNameChars - 1] = L'\0';
    return wide;
}

// True when the adapter's device instance path begins with "PCI" (case-sensitive).
bool IsOnPciBus(HKEY classKey, const char* adapterName) {
    if (classKey == nullptr) return false;
    const std::wstring name = WideAdapterName(adapterName);
    if (name.empty()) return false;
    const RegistryKey connection(classKey, name + L"\\Connection");
    if (connection.get() == nullptr) return false;
    wchar_t path[kInstancePathBytes / sizeof(wchar_t) + 1] = {};
    DWORD size = kInstancePathBytes;
    // The value's type is not looked at: only its first three characters count.
    if (RegQueryValueExW(connection.get(), L"PnpInstanceID", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size) !=
        ERROR_SUCCESS)
        return false;
    return size >= 3 * sizeof(wchar_t) && path[0] == L'P' && path[1] == L'C' && path[2] == L'I';
}

}  // namespace

std::vector<NetworkAdapter> ListNetworkAdapters(const std::string& source) {
    std::vector<NetworkAdapter> adapters;
    ULONG size = 0;
    const ULONG sizing = GetAdaptersInfo(nullptr, &size);
    if ((sizing != ERROR_SUCCESS && sizing != ERROR_BUFFER_OVERFLOW) || size == 0) return adapters;
    const std::unique_ptr<void, GlobalFreer> block(GlobalAlloc(GPTR, size));
    if (!block) return adapters;
    auto* first = static_cast<IP_ADAPTER_INFO*>(block.get());
    if (GetAdaptersInfo(first, &size) != ERROR_SUCCESS) return adapters;  // no second attempt

    // Tests name a key under HKEY_CURRENT_USER laid out like the class key.
    const RegistryKey classKey(source.empty() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                               source.empty() ? std::wstring(kNetworkClassKey) : Utf8ToWideText(source));
    for (const IP_ADAPTER_INFO* info = first; info != nullptr; info = info->Next) {
        NetworkAdapter adapter;
        adapter.name = info->AdapterName;
        const size_t length = std::min<size_t>(info->AddressLength, sizeof info->Address);
        adapter.address.assign(info->Address, info->Address + length);
        adapter.onPciBus = IsOnPciBus(classKey.get(), info->AdapterName);
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

}  // namespace platform
