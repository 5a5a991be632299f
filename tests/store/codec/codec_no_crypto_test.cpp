// The codec on a system that offers neither MD5 nor AES (this program links a cryptography that
// always fails): no key material is made, no file is keyed or rewritten, every page transform
// fails, and nothing aborts the process.
#include <gtest/gtest.h>

#include "store/codec/CodecKey.h"
#include "store/codec/CodecTestSupport.h"
#include "store/codec/PageTransform.h"
#include "support/TempDir.h"

namespace {

const uint8_t kPassword[] = {'h', 'e', 'l', 'l', 'o'};

TEST(CodecWithoutCrypto, MakesNoKeyMaterial) {
    EXPECT_FALSE(codec::DeriveCodecKey(kPassword, sizeof kPassword));
    EXPECT_FALSE(codec::MakePageKey(codec::CodecKey{}, 1));
    EXPECT_FALSE(codec::MakePageIv(1));

    codec::PageCodec state;
    std::vector<uint8_t> page(1024, 0x5A);
    const std::vector<uint8_t> before = page;
    EXPECT_FALSE(codec::EncryptPage(state, 2, page.data(), page.size(), state.writeKey));
    EXPECT_FALSE(codec::DecryptPage(state, 2, page.data(), page.size()));
    int pageSize = -1;
    EXPECT_FALSE(codec::EncryptedPage1Size(state, page.data(), state.readKey, &pageSize));
}

TEST(CodecWithoutCrypto, KeyAndRekeyFailAndLeaveTheFileAsItWas) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "plain.db";
    {
        codectest::Db db(path);
        ASSERT_TRUE(codectest::FillRows(db, 20, "kept"));
    }
    const std::string stored = codectest::FileBytes(path);

    codectest::Db db(path);
    EXPECT_EQ(db.Key("hello"), SQLITE_ERROR);
    EXPECT_EQ(db.Rekey("hello"), SQLITE_ERROR);
    // Still a plain database with every row, readable as such.
    EXPECT_EQ(db.Int("SELECT count(*) FROM t WHERE body LIKE '%kept%'"), 20);
    db.Close();
    EXPECT_EQ(codectest::FileBytes(path), stored);
}

}  // namespace
