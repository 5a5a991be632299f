/*
 * Checks which network adapter's address is reported, using a temporary folder tree in place of
 * the real /sys. FakeSysfs builds bus folders, device folders with a subsystem link, and adapter
 * entries that link to a device. Each test lays out adapters first and then passes source(), the
 * class/net folder, to the lookup functions. Together the cases require a device on PCI, directly
 * or through a virtio child, and a usable address, and they pick the lowest address when several
 * qualify.
 */
#include <gtest/gtest.h>

#include "device/MacAddress.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A folder laid out like /sys: devices on buses, and class/net entries linking to them.
class FakeSysfs {
public:
    // The bus folders come first so that the subsystem links made later have an existing target.
    FakeSysfs() {
        for (const char* bus : {"pci", "usb", "virtio", "platform"}) fs::create_directories(sys() / "bus" / bus);
        fs::create_directories(net());
    }

    fs::path sys() const { return dir_.path() / "sys"; }
    fs::path net() const { return sys() / "class" / "net"; }
    std::string source() const { return net().string(); }

    // A device folder under sys/devices/<relative> that belongs to `bus`.
    fs::path Device(const std::string& relative, const std::string& bus) const {
        const fs::path folder = sys() / "devices" / relative;
        fs::create_directories(folder);
        // The link's target names the bus, as in the real tree, so a device's bus is independent
        // of the names in its own path. A second call with the same relative path in one tree
        // throws, because the link already exists.
        fs::create_symlink(sys() / "bus" / bus, folder / "subsystem");
        return folder;
    }

    // A network adapter; `device` empty means a virtual adapter without a device.
    void Adapter(const std::string& name, const std::string& address, int length, const fs::path& device = {}) const {
        const fs::path folder = net() / name;
        fs::create_directories(folder);
        // The trailing newline copies how the kernel writes these files, so the reader has to cope
        // with it.
        testsupport::WriteFileBytes(folder / "address", address + "\n");
        testsupport::WriteFileBytes(folder / "addr_len", std::to_string(length) + "\n");
        if (!device.empty()) fs::create_symlink(device, folder / "device");
    }

private:
    testsupport::TempDir dir_;
};

TEST(MacAddress, OnePciAdapterInUpperCase) {
    FakeSysfs sysfs;
    sysfs.Adapter("eth0", "00:1a:2b:3c:4d:5e", 6, sysfs.Device("pci0000:00/0000:00:19.0", "pci"));
    // The loopback entry has neither a device link nor a nonzero address, and must not displace
    // the PCI card.
    sysfs.Adapter("lo", "00:00:00:00:00:00", 6);
    EXPECT_EQ(GetMacAddress(sysfs.source()), L"00-1A-2B-3C-4D-5E");
}

TEST(MacAddress, LowestOfSeveralPciAdaptersWhateverTheListingOrder) {
    // Each pass gets a new tree and creates the adapters in the opposite order, which may change
    // the order in which the folder is listed.
    for (const bool wiredFirst : {true, false}) {
        FakeSysfs sysfs;
        const auto wired = [&] {
            sysfs.Adapter("enp0s25", "3c:97:0e:11:22:33", 6, sysfs.Device("pci0000:00/0000:00:19.0", "pci"));
        };
        const auto wireless = [&] {
            // This card has the higher PCI position and the later name but the lower address, so
            // sorting by name or by device path would put it second and fail the checks below.
            sysfs.Adapter("wlp3s0", "0c:84:dc:aa:bb:cc", 6, sysfs.Device("pci0000:00/0000:03:00.0", "pci"));
        };
        if (wiredFirst) {
            wired();
            wireless();
        } else {
            wireless();
            wired();
        }
        std::list<std::wstring> all;
        GetPciMacAddresses(all, sysfs.source());
        EXPECT_EQ(all, (std::list<std::wstring>{L"0C-84-DC-AA-BB-CC", L"3C-97-0E-11-22-33"}));
        EXPECT_EQ(GetMacAddress(sysfs.source()), L"0C-84-DC-AA-BB-CC");
    }
}

TEST(MacAddress, VirtioCardCountsOnlyBehindPci) {
    FakeSysfs sysfs;
    const fs::path pci = sysfs.Device("pci0000:00/0000:00:03.0", "pci");
    // The adapter links to this child, whose own subsystem is virtio; only the folder above it is
    // on the PCI bus. The lookup therefore has to consider the parent as well.
    fs::create_directories(pci / "virtio0");
    fs::create_symlink(sysfs.sys() / "bus" / "virtio", pci / "virtio0" / "subsystem");
    sysfs.Adapter("ens3", "52:54:00:12:34:56", 6, pci / "virtio0");
    // The same virtio child, but with a parent on the platform bus. Its address is lower than the
    // other one, so accepting it would change both results below.
    const fs::path mmio = sysfs.Device("platform/a000000.virtio_mmio", "platform");
    fs::create_directories(mmio / "virtio1");
    fs::create_symlink(sysfs.sys() / "bus" / "virtio", mmio / "virtio1" / "subsystem");
    sysfs.Adapter("eth1", "02:00:00:00:00:01", 6, mmio / "virtio1");
    std::list<std::wstring> all;
    GetPciMacAddresses(all, sysfs.source());
    EXPECT_EQ(all, std::list<std::wstring>{L"52-54-00-12-34-56"}) << "the card behind the platform bus is left out";
    EXPECT_EQ(GetMacAddress(sysfs.source()), L"52-54-00-12-34-56");
}

TEST(MacAddress, NoQualifyingAdapterGivesEmptyText) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each receives
        // the new tree made for its case.
        void (*build)(const FakeSysfs&);
    } cases[] = {
        {"no adapters", [](const FakeSysfs&) {}},
        {"virtual only", [](const FakeSysfs& s) { s.Adapter("docker0", "02:42:ac:11:00:02", 6); }},
        // A USB adapter whose device path runs through a folder named like a PCI root.
        {"usb under a pci path",
         [](const FakeSysfs& s) {
             // The subsystem link says usb although the path contains pci0000:00, so matching on
             // the path text would wrongly accept this adapter.
             s.Adapter("usb0", "00:11:22:33:44:55", 6, s.Device("pci0000:00/0000:00:14.0/usb1/1-1", "usb"));
         }},
        {"pci with all-zero address",
         [](const FakeSysfs& s) {
             s.Adapter("eth0", "00:00:00:00:00:00", 6, s.Device("pci0000:00/0000:00:19.0", "pci"));
         }},
        {"pci with short address",
         [](const FakeSysfs& s) { s.Adapter("ib0", "01:02:03:04", 4, s.Device("pci0000:00/0000:00:1a.0", "pci")); }},
    };
    for (const Case& c : cases) {
        FakeSysfs sysfs;
        c.build(sysfs);
        EXPECT_EQ(GetMacAddress(sysfs.source()), L"") << c.name;
    }
    // A source folder that does not exist gives empty text too, just like a tree without a
    // matching adapter.
    EXPECT_EQ(GetMacAddress((testsupport::TempDir().path() / "missing").string()), L"");
}

TEST(MacAddress, LongAddressShowsItsFirstSixBytes) {
    FakeSysfs sysfs;
    // Eight bytes are cut to six, so 01 and 02 are dropped, whereas the four-byte address in the
    // cases above gives no result at all.
    sysfs.Adapter("eth0", "aa:bb:cc:dd:ee:ff:01:02", 8, sysfs.Device("pci0000:00/0000:00:19.0", "pci"));
    EXPECT_EQ(GetMacAddress(sysfs.source()), L"AA-BB-CC-DD-EE-FF");
}

}  // namespace
