#include "platform/NetworkAdapters.h"

#include <dirent.h>
#include <sys/stat.h>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace platform {
namespace {

constexpr const char* kSystemNetRoot = "/sys/class/net";

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The canonical path of `path`, empty when it cannot be resolved.
std::string Canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The bus a device folder belongs to: the last name of its "subsystem" link.
std::string BusOf(const std::string& deviceFolder) {
    const std::string target = Canonical(deviceFolder + "/subsystem");
    const auto slash = target.rfind('/');
    return slash == std::string::npos ? std::string() : target.substr(slash + 1);
}

// A device on the PCI bus, or a virtio device whose parent is on the PCI bus
// (Windows sees such a virtio network card as a PCI device).
bool DeviceOnPciBus(const std::string& adapterFolder) {
    const std::string device = Canonical(adapterFolder + "/device");
    if (device.empty()) return false;
    const std::string bus = BusOf(device);
    if (bus == "pci") return true;
    if (bus == "virtio") {
        const auto slash = device.rfind('/');
        return slash != std::string::npos && slash > 0 && BusOf(device.substr(0, slash)) == "pci";
    }
    return false;
}

// "aa:bb:cc:..." limited to `length` bytes; stops at the first malformed byte.
std::vector<uint8_t> ParseAddress(const std::string& text, size_t length) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string part;
    while (bytes.size() < length && std::getline(in, part, ':')) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(part.c_str(), &end, 16);
        if (part.empty() || part.size() > 2 || end == nullptr || *end != '\0' || value > 0xFF) break;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

}  // namespace

std::vector<NetworkAdapter> ListNetworkAdapters(const std::string& source) {
    const std::string root = source.empty() ? kSystemNetRoot : source;
    std::vector<NetworkAdapter> adapters;
    std::unique_ptr<DIR, DirCloser> dir(opendir(root.c_str()));
    if (!dir) return adapters;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string folder = root + "/" + name;
        NetworkAdapter adapter;
        adapter.name = name;
        const long length = std::strtol(ReadFirstLine(folder + "/addr_len").c_str(), nullptr, 10);
        if (length > 0 && length < 64)
            adapter.address = ParseAddress(ReadFirstLine(folder + "/address"), static_cast<size_t>(length));
        adapter.onPciBus = DeviceOnPciBus(folder);
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

}  // namespace platform
