// The machine's network adapters as the operating system lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct NetworkAdapter {
    std::string name;              // the system's adapter name
    std::vector<uint8_t> address;  // hardware address, as long as the system reports it
    bool onPciBus = false;         // the adapter's device sits on the PCI bus
};

// The system's adapter list; nothing when the system gives none. `source` selects another
// listing root for tests (on POSIX a folder laid out like /sys/class/net; on Windows a key
// under HKEY_CURRENT_USER laid out like the network adapter class key, which then decides the
// bus of the system's adapters); empty means the system's own.
std::vector<NetworkAdapter> ListNetworkAdapters(const std::string& source = {});

}  // namespace platform
