/*
 * Formats the usable PCI adapter addresses as text and takes the first after sorting, so the
 * choice does not depend on the listing's order.
 */
#include "device/MacAddress.h"

#include <cwchar>

#include "platform/NetworkAdapters.h"

namespace {

std::wstring FormatAddress(const std::vector<uint8_t>& a) {
    wchar_t text[32];
    // Reads six bytes unchecked, so callers must test the size first.
    std::swprintf(text, sizeof text / sizeof text[0], L"%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4],
                  a[5]);
    return text;
}

}  // namespace

void GetPciMacAddresses(std::list<std::wstring>& candidates, const std::string& source) {
    for (const platform::NetworkAdapter& adapter : platform::ListNetworkAdapters(source)) {
        if (adapter.address.size() < 6 || !adapter.onPciBus) continue;
        const std::wstring text = FormatAddress(adapter.address);
        if (text == L"00-00-00-00-00-00") continue;
        candidates.push_back(text);
    }
    // Fixed-width uppercase hex sorts as text just as by value: "0A" before "1A".
    candidates.sort();
}

std::wstring GetMacAddress(const std::string& source) {
    std::list<std::wstring> candidates;
    GetPciMacAddresses(candidates, source);
    return candidates.empty() ? std::wstring() : candidates.front();
}
