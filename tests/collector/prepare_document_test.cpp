// From accepted lines to the records kept: the day each hit counts on, the machine as a keyed
// hash, and the MAC address kept only when asked.
#include <gtest/gtest.h>

#include "collector/ingest/PrepareDocument.h"
#include "support/TempDir.h"

namespace collector {
namespace {

MachineKey Key(const testsupport::TempDir& dir, const std::string& name) {
    std::string error;
    auto key = MachineKey::LoadOrCreate((dir.path() / name).string(), error);
    EXPECT_TRUE(key) << error;
    return *key;
}

TEST(PrepareDocumentTest, DaysMachinesAndMacAddresses) {
    testsupport::TempDir dir;
    const MachineKey key = Key(dir, "secret");
    const std::vector<std::string> lines{
        "2026-03-04 23:59:59$17$1$u1$00-1A-2B-3C-4D-5E$1.0$C01$demo$",
        "late evening$17$1$u1$00-1A-2B-3C-4D-5E$1.0$C01$demo$",           // no readable time
        "2026-03-04 10:00:00$17$1$u2$$1.0$C01$demo$",                     // no MAC address: the uuid counts
        "2026-03-04 10:00:00$17$1$u1$00-1A-2B-3C-4D-5E$1.0$C01$de$mo$x",  // kept whole
    };
    const std::string body = "the body";
    const IncomingDocument kept = PrepareDocument(body, lines, 5000, "2026-03-09", key, PrepareOptions{false});
    ASSERT_EQ(kept.hits.size(), 4u);
    EXPECT_EQ(kept.digest, Sha256Hex(body));
    EXPECT_EQ(kept.hits[0].day, "2026-03-04");
    EXPECT_EQ(kept.hits[1].day, "2026-03-09");
    EXPECT_EQ(kept.hits[0].machine, kept.hits[1].machine);  // one MAC address, one machine
    EXPECT_NE(kept.hits[0].machine, kept.hits[2].machine);
    EXPECT_EQ(kept.hits[2].machine, key.Machine("", "u2"));
    EXPECT_TRUE(kept.hits[0].fields[kMac].empty());  // not kept by default
    EXPECT_FALSE(kept.hits[3].split);
    EXPECT_EQ(kept.hits[3].raw, "2026-03-04 10:00:00$17$1$u1$XX-XX-XX-XX-XX-XX$1.0$C01$de$mo$x");
    EXPECT_EQ(kept.hits[3].day, "2026-03-09");

    const IncomingDocument raw = PrepareDocument(body, lines, 5000, "2026-03-09", key, PrepareOptions{true});
    EXPECT_EQ(raw.hits[0].fields[kMac], "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(raw.hits[3].raw, lines[3]);

    // Another secret tells the same machine by another hash: the hash is keyed.
    const MachineKey other = Key(dir, "other");
    EXPECT_NE(other.Machine("00-1A-2B-3C-4D-5E", "u1"), key.Machine("00-1A-2B-3C-4D-5E", "u1"));
}

TEST(PrepareDocumentTest, SecretIsKeptAndReadBack) {
    testsupport::TempDir dir;
    const MachineKey first = Key(dir, "secret");
    const MachineKey again = Key(dir, "secret");
    EXPECT_EQ(first.Machine("00-1A-2B-3C-4D-5E", ""), again.Machine("00-1A-2B-3C-4D-5E", ""));
    std::string error;
    testsupport::WriteFileBytes(dir.path() / "bad", "not a secret\n");
    EXPECT_FALSE(MachineKey::Load((dir.path() / "bad").string(), error));
    EXPECT_FALSE(MachineKey::Load((dir.path() / "missing").string(), error));
}

}  // namespace
}  // namespace collector
