// The database password against OpenSSL's command-line AES-128-CBC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "store/DbPassword.h"
#include "store/PasswordSettings.h"
#include "support/HostCommand.h"
#include "support/TempDir.h"

namespace {

using namespace storetest;

// The seed is encrypted with AES-128-CBC under the settings' key and IV, and OpenSSL gets the same
// three inputs, with key and IV as hex text. Two blocks of output mean a seed of 16 to 31 bytes,
// since padding always adds at least one byte. The size is asserted first, so that reading index
// 10 stays in range.
TEST(DbPasswordTest, DerivedPasswordMatchesOpenssl) {
    TB_REQUIRE_HOST_COMMANDS();
    const std::vector<unsigned char> password = DerivePassword(kSeed, KeyBlock(), IvBlock());
    ASSERT_EQ(password.size(), 32u);
    EXPECT_EQ(password, OpensslAesCbc(kKeyHex, ToHex(kIv), kSeed));
    EXPECT_EQ(password[10], 0) << "the test settings are chosen to give a zero byte here";
}

TEST(DbPasswordTest, PaddingAddsOneToSixteenBytes) {
    TB_REQUIRE_HOST_COMMANDS();
    const AesBlock key = KeyBlock();
    const AesBlock iv = IvBlock();
    // Lengths 0, 1, 15 and 9 each give 16 bytes, 16 gives 32 and 33 gives 48: a full block still
    // gains a whole block of padding. The text with a zero byte needs its explicit length of 9, or
    // the string would end after "with".
    for (const std::string& data : {std::string(), std::string("a"), std::string(15, 'x'), std::string(16, 'y'),
                                    std::string("with\0zero", 9), std::string(33, 'z')}) {
        const std::vector<unsigned char> cipher = AesCbcEncrypt(key, iv, data);
        EXPECT_EQ(cipher.size(), (data.size() / 16 + 1) * 16) << data.size();
        EXPECT_EQ(cipher, OpensslAesCbc(kKeyHex, ToHex(kIv), data)) << data.size();
    }
}

TEST(DbPasswordTest, LoadDatabasePasswordUsesTheSettingsFile) {
    TB_REQUIRE_HOST_COMMANDS();
    testsupport::TempDir dir;
    const auto path = dir.path() / "tallybook.conf";
    testsupport::WriteFileBytes(path, SettingsText());
    testsupport::ScopedEnv env("TALLYBOOK_CONFIG", path.string());
    std::vector<unsigned char> password;
    std::string error;
    ASSERT_TRUE(LoadDatabasePassword(password, error)) << error;
    EXPECT_EQ(password, OpensslAesCbc(kKeyHex, ToHex(kIv), kSeed));
}

}  // namespace
