// Known answers for the key material: the database key of a password, the page keys and the
// page IVs, against values computed outside the code under test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/codec/CodecKey.h"
#include "store/codec/CodecTestSupport.h"
#include "store/codec/Rc4.h"

namespace {

using codectest::Reference;
using codectest::ToHex;

std::string KeyHex(const std::string& password) {
    const auto key = codec::DeriveCodecKey(reinterpret_cast<const uint8_t*>(password.data()), password.size());
    if (!key) return "no key";
    return ToHex(key->data(), key->size());
}

codec::CodecKey KeyOf(const std::string& hex) {
    const std::string bytes = codectest::FromHex(hex);
    codec::CodecKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// The published RC4 test vectors ("Key"/"Plaintext", "Wiki"/"pedia", "Secret"/"Attack at dawn").
TEST(CodecKeyMaterial, Rc4MatchesPublishedVectors) {
    struct Case {
        std::string key, plain, cipherHex;
    };
    const std::vector<Case> cases = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
    };
    for (const Case& c : cases) {
        std::string data = c.plain;
        codec::Rc4Crypt(reinterpret_cast<const uint8_t*>(c.key.data()), c.key.size(),
                        reinterpret_cast<uint8_t*>(data.data()), data.size());
        EXPECT_EQ(ToHex(data), c.cipherHex) << c.key;
    }
}

// Values written down from tests/store/codec/codec_reference.py (hashlib MD5, its own RC4 and
// generator), so that they hold even where the script cannot run.
TEST(CodecKeyMaterial, WrittenDownKnownAnswers) {
    EXPECT_EQ(KeyHex("hello"), "a58ceebb22a45477476f47beb6a07cd4");
    EXPECT_EQ(KeyHex("0123456789abcdefghijklmnopqrstuvwxyzABCD"), "41a1b4f77a3c16a72593ea387070fd8b");
    const codec::CodecKey hello = KeyOf("a58ceebb22a45477476f47beb6a07cd4");
    auto pageKey = codec::MakePageKey(hello, 1).value();
    EXPECT_EQ(ToHex(pageKey.data(), 16), "3aafaa076934bd3680a15c018aa65c29");
    pageKey = codec::MakePageKey(hello, 2).value();
    EXPECT_EQ(ToHex(pageKey.data(), 16), "0bebfdfd27470e5f4f1fc87f028a6e27");
    // Page 1: the generator starts at z = 2; its first output is 40692 * 2 = 81384, the second
    // 40692 * (81384 - 52774) - 3791 * 1 = 1164194329, and the IV is MD5 of four such words.
    auto iv = codec::MakePageIv(1).value();
    EXPECT_EQ(ToHex(iv.data(), 16), "20d7420f9c37a35dca6fe92a1c6999a9");
    iv = codec::MakePageIv(1000).value();
    EXPECT_EQ(ToHex(iv.data(), 16), "fca0bda904208d25dabb12dc671b89ab");
}

TEST(CodecKeyMaterial, DerivedKeysMatchReferenceScript) {
    TB_REQUIRE_HOST_COMMANDS();
    const std::vector<std::string> passwords = {
        "hello",                                     // 5 bytes: completed with 27 padding bytes
        "0123456789abcdefghijklmnopqrstuvwxyzABCD",  // 40 bytes: only the first 32 count
        "0123456789abcdefghijklmnopqrstuv",          // exactly 32 bytes
        std::string("a\0b\0c", 5),                   // zero bytes count like any other
        "x",
        std::string(32, '\xff'),
    };
    std::vector<std::string> requests;
    for (const std::string& p : passwords) requests.push_back("derive:" + ToHex(p));
    const std::vector<std::string> expected = Reference(requests);
    ASSERT_EQ(expected.size(), passwords.size()) << "reference script failed";
    for (size_t i = 0; i < passwords.size(); ++i) EXPECT_EQ(KeyHex(passwords[i]), expected[i]) << i;
}

TEST(CodecKeyMaterial, LongPasswordGivesKeyOfItsFirst32Bytes) {
    const std::string longPassword = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    EXPECT_EQ(KeyHex(longPassword), KeyHex(longPassword.substr(0, 32)));
    EXPECT_NE(KeyHex(longPassword.substr(0, 31)), KeyHex(longPassword.substr(0, 32)));
}

TEST(CodecKeyMaterial, PageKeysAndIvsMatchReferenceScript) {
    TB_REQUIRE_HOST_COMMANDS();
    const std::string keyHex = "00112233445566778899aabbccddeeff";
    const std::vector<uint32_t> pages = {1, 2, 3, 7, 4096, 262145, 1073741824u, 2147483646u, 2147483647u, 4294967294u};
    std::vector<std::string> requests;
    for (uint32_t p : pages) {
        requests.push_back("pagekey:" + keyHex + ":" + std::to_string(p));
        requests.push_back("pageiv:" + std::to_string(p));
    }
    const std::vector<std::string> expected = Reference(requests);
    ASSERT_EQ(expected.size(), requests.size()) << "reference script failed";
    const codec::CodecKey key = KeyOf(keyHex);
    for (size_t i = 0; i < pages.size(); ++i) {
        const auto pageKey = codec::MakePageKey(key, pages[i]).value();
        const auto iv = codec::MakePageIv(pages[i]).value();
        EXPECT_EQ(ToHex(pageKey.data(), 16), expected[2 * i]) << "page key " << pages[i];
        EXPECT_EQ(ToHex(iv.data(), 16), expected[2 * i + 1]) << "page IV " << pages[i];
    }
}

}  // namespace
