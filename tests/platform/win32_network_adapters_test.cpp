// The adapter list and its bus test on Windows: the device instance path that the network
// adapter class key keeps under each adapter's "Connection" key. The tests write that key (in a
// test root under HKEY_CURRENT_USER, and in the system's place only where it is missing) and
// remove what they wrote.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/NetworkAdapters.h"
#include "platform/TextCodec.h"

namespace {

using platform::ListNetworkAdapters;
using platform::NetworkAdapter;

constexpr const wchar_t* kSystemClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

// Keys a test writes below `path`; `removed` (never empty: that would be all of `root`) goes
// with everything below it at the end.
class TestKey {
public:
    TestKey(HKEY root, std::wstring path, std::wstring removed)
        : root_(root), path_(std::move(path)), removed_(std::move(removed)) {}
    ~TestKey() {
        if (!removed_.empty()) RegDeleteTreeW(root_, removed_.c_str());
    }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    // Sets "PnpInstanceID" under "<adapter>\Connection" (nullopt: the key without the value).
    bool SetInstancePath(const std::string& adapter, const std::optional<std::wstring>& value, DWORD type = REG_SZ) {
        const std::wstring connection = path_ + L"\\" + platform::Utf8ToWideText(adapter) + L"\\Connection";
        RegDeleteTreeW(root_, connection.c_str());
        HKEY key = nullptr;
        if (RegCreateKeyExW(root_, connection.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return false;
        LONG result = ERROR_SUCCESS;
        if (value)
            result = RegSetValueExW(key, L"PnpInstanceID", 0, type, reinterpret_cast<const BYTE*>(value->c_str()),
                                    static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        return result == ERROR_SUCCESS;
    }

private:
    HKEY root_;
    std::wstring path_;
    std::wstring removed_;
};

// A key of this test run alone, under HKEY_CURRENT_USER.
std::string TestRoot() { return "Software\\TallybookTest-" + std::to_string(GetCurrentProcessId()); }

std::optional<NetworkAdapter> Find(const std::vector<NetworkAdapter>& adapters, const std::string& name) {
    for (const NetworkAdapter& adapter : adapters)
        if (adapter.name == name) return adapter;
    return std::nullopt;
}

TEST(NetworkAdaptersWin32, APciDevicePathCountsAndNothingElseDoes) {
    const std::string root = TestRoot() + "\\Network";
    const std::vector<NetworkAdapter> before = ListNetworkAdapters(root);
    if (before.empty()) GTEST_SKIP() << "the system lists no network adapters";
    for (const NetworkAdapter& adapter : before) {
        EXPECT_FALSE(adapter.onPciBus) << adapter.name << ": no key, no PCI";
        EXPECT_FALSE(adapter.name.empty());
    }
    const std::string name = before.front().name;
    TestKey key(HKEY_CURRENT_USER, platform::Utf8ToWideText(root), platform::Utf8ToWideText(TestRoot()));
    const struct {
        const char* what;
        std::optional<std::wstring> value;
        bool pci;
    } cases[] = {
        {"PCI device", L"PCI\\VEN_8086&DEV_100E&SUBSYS_001E8086&REV_02\\3&267A616A&0&18", true},
        {"exactly PCI", L"PCI", true},
        {"lower case", L"pci\\ven_8086&dev_100e", false},
        {"USB device", L"USB\\VID_0B95&PID_1790\\000000000002B2", false},
        {"software device", L"ROOT\\NET\\0000", false},
        {"braces", L"{5D624F94-8850-40C3-A3FA-A4FD2080BAF3}\\VWIFIMP_WFD\\5&1", false},
        {"too short", L"PC", false},
        {"longer than the buffer read", L"PCI\\" + std::wstring(200, L'X'), false},
        {"key without the value", std::nullopt, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(key.SetInstancePath(name, c.value)) << c.what;
        const auto adapter = Find(ListNetworkAdapters(root), name);
        ASSERT_TRUE(adapter.has_value()) << c.what;
        EXPECT_EQ(adapter->onPciBus, c.pci) << c.what;
    }
}

TEST(NetworkAdaptersWin32, ReportsTheHardwareAddressAsTheSystemGivesIt) {
    const std::vector<NetworkAdapter> adapters = ListNetworkAdapters();
    if (adapters.empty()) GTEST_SKIP() << "the system lists no network adapters";
    for (const NetworkAdapter& adapter : adapters) {
        EXPECT_LE(adapter.address.size(), 8u) << adapter.name;
        EXPECT_EQ(adapter.name.front(), '{') << "adapter names are GUIDs";
    }
}

// The system's own class key, as the program reads it. Where the key of an adapter exists
// already (a real machine), the test leaves it alone.
TEST(NetworkAdaptersWin32, ReadsTheSystemsNetworkClassKey) {
    const std::vector<NetworkAdapter> adapters = ListNetworkAdapters();
    if (adapters.empty()) GTEST_SKIP() << "the system lists no network adapters";
    const std::string name = adapters.front().name;
    const std::wstring adapterKey = std::wstring(kSystemClassKey) + L"\\" + platform::Utf8ToWideText(name);
    HKEY existing = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, adapterKey.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS) {
        RegCloseKey(existing);
        GTEST_SKIP() << "the adapter's key exists; the test writes only where it is missing";
    }
    // Removed afterwards: the class key when the test made it, else the adapter's key only.
    HKEY classKey = nullptr;
    const bool classKeyExisted =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSystemClassKey, 0, KEY_READ, &classKey) == ERROR_SUCCESS;
    if (classKeyExisted) RegCloseKey(classKey);
    const TestKey written(HKEY_LOCAL_MACHINE, kSystemClassKey,
                          classKeyExisted ? adapterKey : std::wstring(kSystemClassKey));
    HKEY created = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (adapterKey + L"\\Connection").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        &created, nullptr) != ERROR_SUCCESS)
        GTEST_SKIP() << "the machine's registry is not writable here";
    const std::wstring value = L"PCI\\VEN_1AF4&DEV_1000";
    const LONG set = RegSetValueExW(created, L"PnpInstanceID", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(created);
    ASSERT_EQ(set, ERROR_SUCCESS);
    const auto adapter = Find(ListNetworkAdapters(), name);
    ASSERT_TRUE(adapter.has_value());
    EXPECT_TRUE(adapter->onPciBus);
}

}  // namespace
