// The page transforms on their own: page keys and IVs make equal pages differ, page 1 keeps its
// header bytes 16-23 readable, and both page 1 layouts decrypt.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "store/codec/PageTransform.h"

namespace {

using Page = std::vector<uint8_t>;

// Byte i is the seed plus 13 times i, cut to 8 bits, so seed 1 gives 1, 14, 27 and so on. Two
// different seeds give keys that differ in every byte, and the same seed rebuilds the same key.
codec::CodecKey TestKey(uint8_t seed) {
    codec::CodecKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + 13 * i);
    return key;
}

// A plausible page 1: the header string and bytes 16-23 of a database of `size`-byte pages.
Page PlainPage1(size_t size) {
    Page page(size);
    // The fill depends on the position, so bytes moved to a wrong offset would show up when a page
    // is compared with its plain copy.
    for (size_t i = 0; i < size; ++i) page[i] = static_cast<uint8_t>(i * 31 + 7);
    // The string has 15 characters; the sixteenth byte copied is its terminating zero, which
    // belongs to the header of a database file.
    std::memcpy(page.data(), "SQLite format 3", 16);
    // The size is stored high byte first. 4096 gives 0x10 0x00. 65536 does not fit in two bytes:
    // its masked high byte is 0 and the shift by 16 gives 1, so it is stored as 0x00 0x01.
    const uint8_t header[8] = {
        static_cast<uint8_t>((size >> 8) & 0xff), static_cast<uint8_t>(size >> 16), 1, 1, 0, 64, 32, 32};
    std::memcpy(page.data() + 16, header, 8);
    return page;
}

// Puts a codec in the state of a fully keyed database. Read and write key are the same, so a page
// encrypted with writeKey can be passed to DecryptPage, which takes no key argument and depends on
// the codec's state.
struct CodecUnderKey {
    explicit CodecUnderKey(const codec::CodecKey& key) {
        codec.encrypting = codec.hasReadKey = codec.hasWriteKey = true;
        codec.readKey = codec.writeKey = key;
    }
    codec::PageCodec codec;
};

TEST(CodecPageTransform, EqualPagesDifferByPageNumberAndRepeatExactly) {
    CodecUnderKey c(TestKey(1));
    const Page plain(4096, 0x5a);
    // All three copies start out equal, so a difference after encryption can come only from the
    // page number or the key.
    Page page2 = plain, page3 = plain, page2Again = plain;
    ASSERT_TRUE(codec::EncryptPage(c.codec, 2, page2.data(), page2.size(), c.codec.writeKey));
    ASSERT_TRUE(codec::EncryptPage(c.codec, 3, page3.data(), page3.size(), c.codec.writeKey));
    ASSERT_TRUE(codec::EncryptPage(c.codec, 2, page2Again.data(), page2Again.size(), c.codec.writeKey));
    EXPECT_NE(page2, plain);
    EXPECT_NE(page2, page3);
    // Encryption has no random part: the same page number, key and content must give the same
    // bytes.
    EXPECT_EQ(page2, page2Again);
    // Another key gives another ciphertext.
    Page otherKey = plain;
    // The key is an argument of its own, so this call uses TestKey(2) although the codec holds
    // TestKey(1).
    ASSERT_TRUE(codec::EncryptPage(c.codec, 2, otherKey.data(), otherKey.size(), TestKey(2)));
    EXPECT_NE(otherKey, page2);
    ASSERT_TRUE(codec::DecryptPage(c.codec, 3, page3.data(), page3.size()));
    EXPECT_EQ(page3, plain);
}

TEST(CodecPageTransform, Page1KeepsHeaderBytesAndRoundTrips) {
    // The smallest and largest page sizes are included; 65536 is the one whose stored size field
    // is 1.
    for (size_t size : {512u, 4096u, 65536u}) {
        CodecUnderKey c(TestKey(3));
        const Page plain = PlainPage1(size);
        Page page = plain;
        ASSERT_TRUE(codec::EncryptPage(c.codec, 1, page.data(), page.size(), c.codec.writeKey));
        EXPECT_EQ(0, std::memcmp(page.data() + 16, plain.data() + 16, 8)) << size;
        EXPECT_NE(0, std::memcmp(page.data(), plain.data(), 16)) << size;
        // The page is still encrypted here, so the size can be read from bytes 16-23 without a
        // key.
        EXPECT_EQ(codec::HeaderPageSize(page.data() + 16), static_cast<int>(size));
        ASSERT_TRUE(codec::DecryptPage(c.codec, 1, page.data(), page.size()));
        EXPECT_EQ(page, plain) << size;
    }
}

// Rebuilds page 1 from two separate cipher runs with the same key and IV. Bytes 0-7 come from the
// first run, bytes 8-15 hold the start of the second run, bytes 16-23 stay plain, and the second
// run goes on from byte 24. Bytes 8-15 of the first run's output are not stored in the page.
TEST(CodecPageTransform, Page1SplitLayoutIsTwoRunsFromThePageIv) {
    CodecUnderKey c(TestKey(4));
    const size_t size = 1024;
    const Page plain = PlainPage1(size);
    Page page = plain;
    ASSERT_TRUE(codec::EncryptPage(c.codec, 1, page.data(), page.size(), c.codec.writeKey));
    // First run: the 16 header bytes alone; second run: bytes 16 onward.
    Page first(plain.begin(), plain.begin() + 16);
    Page second(plain.begin() + 16, plain.end());
    const auto key = codec::MakePageKey(c.codec.writeKey, 1).value();
    const auto iv = codec::MakePageIv(1).value();
    ASSERT_TRUE(c.codec.cipher.Run(codec::CipherDirection::Encrypt, key, iv, first.data(), first.size()));
    ASSERT_TRUE(c.codec.cipher.Run(codec::CipherDirection::Encrypt, key, iv, second.data(), second.size()));
    EXPECT_EQ(Page(page.begin(), page.begin() + 8), Page(first.begin(), first.begin() + 8));
    EXPECT_EQ(Page(page.begin() + 8, page.begin() + 16), Page(second.begin(), second.begin() + 8));
    EXPECT_EQ(Page(page.begin() + 24, page.end()), Page(second.begin() + 8, second.end()));
}

TEST(CodecPageTransform, Page1EncryptedAsOneRunIsAcceptedAndSized) {
    CodecUnderKey c(TestKey(5));
    const size_t size = 2048;
    const Page plain = PlainPage1(size);
    Page page = plain;
    // The cipher is called directly because EncryptPage writes the split layout. Here bytes 16-23
    // are encrypted too, so the page size cannot simply be read from them.
    ASSERT_TRUE(c.codec.cipher.Run(codec::CipherDirection::Encrypt, codec::MakePageKey(c.codec.readKey, 1).value(),
                                   codec::MakePageIv(1).value(), page.data(), page.size()));
    int pageSize = 0;
    ASSERT_TRUE(codec::EncryptedPage1Size(c.codec, page.data(), c.codec.readKey, &pageSize));
    EXPECT_EQ(pageSize, static_cast<int>(size));
    ASSERT_TRUE(codec::DecryptPage(c.codec, 1, page.data(), page.size()));
    EXPECT_EQ(page, plain);
}

TEST(CodecPageTransform, WrongKeyLeavesPage1HeaderUnrestored) {
    CodecUnderKey writer(TestKey(6));
    CodecUnderKey reader(TestKey(7));
    Page page = PlainPage1(4096);
    ASSERT_TRUE(codec::EncryptPage(writer.codec, 1, page.data(), page.size(), writer.codec.writeKey));
    // DecryptPage works in place, so the stored bytes are copied first for the comparison below.
    const Page stored = page;
    // A wrong key is not reported by the return value: the call succeeds, and only the first 16
    // bytes, left as stored, show that the header was not recovered.
    ASSERT_TRUE(codec::DecryptPage(reader.codec, 1, page.data(), page.size()));
    EXPECT_NE(0, std::memcmp(page.data(), "SQLite format 3", 16));
    EXPECT_EQ(0, std::memcmp(page.data(), stored.data(), 16));
}

TEST(CodecPageTransform, HeaderTest) {
    // The bytes stand for offsets 16-23 of page 1, and an expected size of 0 means the header is
    // rejected. The last three rows each change one of the values 64, 32, 32 at offsets 21-23.
    struct Case {
        uint8_t bytes[8];
        int pageSize;
    };
    const Case cases[] = {
        {{0x10, 0x00, 1, 1, 0, 64, 32, 32}, 4096},  {{0x02, 0x00, 1, 1, 0, 64, 32, 32}, 512},
        {{0x00, 0x01, 1, 1, 0, 64, 32, 32}, 65536},  // stored 1 means 65536
        {{0x01, 0x00, 1, 1, 0, 64, 32, 32}, 0},      // 256: too small
        {{0x03, 0x00, 1, 1, 0, 64, 32, 32}, 0},      // 768: not a power of two
        {{0x10, 0x00, 1, 1, 0, 65, 32, 32}, 0},     {{0x10, 0x00, 1, 1, 0, 64, 33, 32}, 0},
        {{0x10, 0x00, 1, 1, 0, 64, 32, 31}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(codec::HeaderPageSize(c.bytes), c.pageSize);
}

}  // namespace
