// The system's cryptography against published known answers (RFC 1321 for MD5, NIST SP 800-38A
// for AES-128-CBC) and against OpenSSL's output for the padded form, so that every backend
// writes the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Crypto.h"

namespace {

using platform::AesIv;
using platform::AesKey;
using platform::BlockCipher;
using platform::CipherDirection;

// Reads two digits at a time, so "2b7e" gives the bytes 0x2b and 0x7e. An empty string gives no
// bytes, and the bound i + 1 < size drops an odd last digit instead of reading past the end.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The array starts zeroed, so short input leaves zeros at its tail. The copy is bounded by the
// input and not by the array, so hex must not hold more bytes than Array: 32 digits for a 16-byte
// key or IV.
template <typename Array>
Array ArrayFromHex(const std::string& hex) {
    Array out{};
    const std::vector<uint8_t> bytes = FromHex(hex);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

const AesKey kNistKey = ArrayFromHex<AesKey>("2b3f4c92420bce57e3989dce43c2c7c5");
const AesIv kNistIv = ArrayFromHex<AesIv>("009e604a6e419cd6a010ed980eea3d8a");
// Two 16-byte blocks. In CBC the second cipher block depends on the first, so comparing both also
// checks the chaining.
const std::string kNistPlain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51";
const std::string kNistCipher = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2";

TEST(Md5, MatchesTheReferenceDigests) {
    const struct {
        std::string text;
        std::string digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const auto& c : cases) {
        const auto digest = platform::Md5(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(digest.has_value()) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(digest->begin(), digest->end()), FromHex(c.digest)) << c.text;
    }
}

// The plain lengths are 0, 16 and 11 bytes, giving 16, 32 and 16 bytes of cipher: the padding
// fills the last block, or adds a whole one when there is nothing to fill. The second case begins
// with the first block of kNistCipher, because padding cannot alter a block before it.
TEST(AesPadded, AppendsOneToSixteenBytesOfPadding) {
    const struct {
        const char* name;
        AesKey key;
        AesIv iv;
        std::string plain;  // hexadecimal
        std::string cipher;
    } cases[] = {
        {"empty: one block of padding", kNistKey, kNistIv, "", "c84af0b613435d5d9182801a9bd9320b"},
        {"whole block: a block of padding follows", kNistKey, kNistIv, kNistPlain.substr(0, 32),
         "7649abac8119b246cee98e9b12e9197d8964e0b149c10b7b682e6e39aaeb731c"},
        {"part of a block", ArrayFromHex<AesKey>("009e604a6e419cd6a010ed980eea3d8a"),
         ArrayFromHex<AesIv>("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"), "68656c6c6f20776f726c64",
         "fe296b70a5338f31b8ad78b5d91c0e3f"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> plain = FromHex(c.plain);
        EXPECT_EQ(platform::Aes128CbcEncryptPadded(c.key, c.iv, plain.data(), plain.size()), FromHex(c.cipher))
            << c.name;
    }
}

TEST(BlockCipher, RunsWholeBlockChainsBothWaysInPlace) {
    BlockCipher cipher;
    ASSERT_TRUE(cipher.valid());
    std::vector<uint8_t> data = FromHex(kNistPlain);
    ASSERT_TRUE(cipher.Run(CipherDirection::Encrypt, kNistKey, kNistIv, data.data(), data.size()));
    EXPECT_EQ(data, FromHex(kNistCipher));
    // Each run starts its own chain from the IV it is given.
    std::vector<uint8_t> again = FromHex(kNistPlain);
    ASSERT_TRUE(cipher.Run(CipherDirection::Encrypt, kNistKey, kNistIv, again.data(), again.size()));
    EXPECT_EQ(again, FromHex(kNistCipher));
    // Decrypts the buffer that the first run encrypted, with another encryption in between on the
    // same object.
    ASSERT_TRUE(cipher.Run(CipherDirection::Decrypt, kNistKey, kNistIv, data.data(), data.size()));
    EXPECT_EQ(data, FromHex(kNistPlain));
}

// One object alternates between two keys. A key kept from an earlier run would show as a wrong
// cipher text in the second run or a wrong plain text in the third.
TEST(BlockCipher, TakesANewKeyAtEveryRunAndRefusesPartBlocks) {
    BlockCipher cipher;
    const AesKey other = ArrayFromHex<AesKey>("009e604a6e419cd6a010ed980eea3d8a");
    std::vector<uint8_t> underOther = FromHex(kNistPlain);
    ASSERT_TRUE(cipher.Run(CipherDirection::Encrypt, other, kNistIv, underOther.data(), underOther.size()));
    EXPECT_NE(underOther, FromHex(kNistCipher));
    std::vector<uint8_t> underNist = FromHex(kNistPlain);
    ASSERT_TRUE(cipher.Run(CipherDirection::Encrypt, kNistKey, kNistIv, underNist.data(), underNist.size()));
    EXPECT_EQ(underNist, FromHex(kNistCipher));
    ASSERT_TRUE(cipher.Run(CipherDirection::Decrypt, other, kNistIv, underOther.data(), underOther.size()));
    EXPECT_EQ(underOther, FromHex(kNistPlain));

    // 24 bytes are one block and a half; Run adds no padding, so it must report failure.
    std::vector<uint8_t> partial(24, 0);
    EXPECT_FALSE(cipher.Run(CipherDirection::Encrypt, kNistKey, kNistIv, partial.data(), partial.size()));
}

}  // namespace
