// Recognising page images among the accesses to a rollback journal.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "store/codec/JournalRecords.h"

namespace {

constexpr uint32_t kChecksum = 0xffffffff;  // expected: the access is a record's checksum

struct Access {
    int64_t offset;
    int size;
    uint32_t value;     // content of a 4-byte access (a page number or a checksum)
    uint32_t expected;  // page number of an image, kChecksum, or 0 for anything else
};

uint32_t Observe(codec::JournalRecords& records, const Access& a) {
    uint8_t bytes[4];
    codec::PutBigEndian32(bytes, a.value);
    const codec::JournalAccess access = records.Observe(a.offset, a.size, bytes);
    switch (access.kind) {
        case codec::JournalAccess::Kind::Image: return access.page;
        case codec::JournalAccess::Kind::Checksum: return kChecksum;
        case codec::JournalAccess::Kind::Other: break;
    }
    return 0;
}

TEST(CodecJournalRecords, PagesAreTheAccessesRightAfterAPageNumber) {
    // Journal of 512-byte pages with 512-byte sectors: the header is written as one 512-byte
    // chunk, the same size as a page. After 64 records of 520 bytes a record ends on a sector
    // boundary, so the next header starts right after a 4-byte checksum.
    std::vector<Access> accesses = {{0, 512, 0, 0}};
    int64_t offset = 512;
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t page = 10 + i;
        accesses.push_back({offset, 4, page, 0});
        accesses.push_back({offset + 4, 512, 0, page});
        accesses.push_back({offset + 516, 4, 0xdeadbeef, kChecksum});
        offset += 520;
    }
    ASSERT_EQ(offset % 512, 0);
    accesses.push_back({offset, 512, 0, 0});  // second header, right after a checksum
    accesses.push_back({offset + 512, 4, 7, 0});
    accesses.push_back({offset + 516, 512, 0, 7});
    accesses.push_back({offset + 1028, 4, 0x12345678, kChecksum});
    // Before a sync the first header's magic and record count are rewritten as one 12-byte
    // write; the records go on after it.
    accesses.push_back({0, 12, 0, 0});
    accesses.push_back({offset + 1032, 4, 8, 0});
    accesses.push_back({offset + 1036, 512, 0, 8});

    codec::JournalRecords records;
    for (size_t i = 0; i < accesses.size(); ++i)
        EXPECT_EQ(Observe(records, accesses[i]), accesses[i].expected) << "access " << i;
}

TEST(CodecJournalRecords, SizesOtherThanPagesAndEndMarkersAreNotPages) {
    codec::JournalRecords records;
    EXPECT_EQ(Observe(records, {512, 4, 3, 0}), 0u);
    EXPECT_EQ(Observe(records, {516, 100, 0, 0}), 0u) << "not a page size";
    EXPECT_EQ(Observe(records, {1024, 4, 0, 0}), 0u);
    EXPECT_EQ(Observe(records, {1028, 1024, 0, 0}), 0u) << "page number 0 ends the journal";
    EXPECT_EQ(Observe(records, {4096, 4, 5, 0}), 0u);
    EXPECT_EQ(Observe(records, {4104, 1024, 0, 0}), 0u) << "not right after the page number";
    EXPECT_EQ(Observe(records, {8192, 4, 9, 0}), 0u);
    EXPECT_EQ(Observe(records, {8196, 65536, 0, 9}), 9u);
    EXPECT_EQ(Observe(records, {8196 + 65536, 4, 0, 0}), kChecksum);
}

TEST(CodecJournalRecords, ChecksumSampleTakesEvery200thByteFromTheEnd) {
    std::vector<uint8_t> image(1024, 1);
    image[824] = 10;
    image[624] = 20;
    image[24] = 30;
    image[0] = 100;  // offset 0 is never sampled
    image[1023] = 100;
    EXPECT_EQ(codec::ChecksumSample(image.data(), image.size()), 10u + 20u + 1u + 1u + 30u);
}

}  // namespace
