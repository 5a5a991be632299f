/*
 * Encrypts and decrypts database pages in place. Each call derives a key and IV for its page
 * number, then runs the codec's cipher over the page in one run, or for page 1 in two with bytes
 * moved around them. HeaderPageSize decides which layout a stored page 1 has.
 */
#include "store/codec/PageTransform.h"

#include <array>
#include <cstring>
#include <optional>

#include "platform/Wipe.h"

namespace codec {
namespace {

// The AES key and IV of one page, derived once for all runs over that page. Without MD5 there is
// no material, and every run over the page fails: nothing is ever transformed under a key that
// was not derived.
struct PageMaterial {
    PageMaterial(const CodecKey& key, uint32_t page) : key(MakePageKey(key, page)), iv(MakePageIv(page)) {}
    PageMaterial(const PageMaterial&) = delete;
    PageMaterial& operator=(const PageMaterial&) = delete;
    ~PageMaterial() {
        if (key) platform::WipeBytes(key->data(), key->size());
    }
    std::optional<CodecKey> key;
    std::optional<PageIv> iv;
};

bool Run(PageCodec& codec, CipherDirection direction, const PageMaterial& material, uint8_t* data, size_t size) {
    if (!material.key || !material.iv) return false;
    return codec.cipher.Run(direction, *material.key, *material.iv, data, size);
}

}  // namespace

int HeaderPageSize(const uint8_t* h) {
    // The size is big-endian, and SQLite stores 65536 as 1: bytes 16, 0 give 4096, and bytes 0, 1
    // give 65536.
    const int pageSize = h[0] * 256 + h[1] * 65536;
    const bool powerOfTwo = pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
    if (!powerOfTwo || h[5] != 64 || h[6] != 32 || h[7] != 32) return 0;
    return pageSize;
}

bool EncryptPage(PageCodec& codec, uint32_t page, uint8_t* data, size_t size, const CodecKey& key) {
    const PageMaterial material(key, page);
    if (page != 1) return Run(codec, CipherDirection::Encrypt, material, data, size);
    if (size < 32) return false;
    std::array<uint8_t, 8> plainHeader;
    std::memcpy(plainHeader.data(), data + 16, 8);
    if (!Run(codec, CipherDirection::Encrypt, material, data, 16)) return false;
    // This run starts again from the page IV, so it can be decrypted without the first block.
    if (!Run(codec, CipherDirection::Encrypt, material, data + 16, size - 16)) return false;
    // The cipher bytes must move to 8-15 before the plain header overwrites them at 16-23.
    std::memcpy(data + 8, data + 16, 8);
    std::memcpy(data + 16, plainHeader.data(), 8);
    return true;
}

bool DecryptPage(PageCodec& codec, uint32_t page, uint8_t* data, size_t size) {
    return DecryptPageWithKey(codec, page, data, size, codec.readKey);
}

bool DecryptPageWithKey(PageCodec& codec, uint32_t page, uint8_t* data, size_t size, const CodecKey& key) {
    const PageMaterial material(key, page);
    if (page != 1 || size < 32 || HeaderPageSize(data + 16) == 0)
        return Run(codec, CipherDirection::Decrypt, material, data, size);
    std::array<uint8_t, 8> plainHeader;
    std::memcpy(plainHeader.data(), data + 16, 8);
    // Puts the displaced cipher bytes back, so the run from byte 16 is whole again.
    std::memcpy(data + 16, data + 8, 8);
    if (!Run(codec, CipherDirection::Decrypt, material, data + 16, size - 16)) return false;
    // A match with the stored plain header shows that the key fits, and only then is the fixed
    // string written. Under a wrong key the page stays without it, yet the result is still true.
    if (std::memcmp(data + 16, plainHeader.data(), 8) == 0) std::memcpy(data, kSqliteHeaderString, 16);
    return true;
}

bool EncryptedPage1Size(PageCodec& codec, const uint8_t* first32, const CodecKey& key, int* pageSize) {
    *pageSize = HeaderPageSize(first32 + 16);
    if (*pageSize != 0) return true;
    // In CBC the second plain block depends only on the first two cipher blocks.
    std::array<uint8_t, 32> blocks;
    // Works on a copy, so the caller's bytes stay encrypted.
    std::memcpy(blocks.data(), first32, blocks.size());
    if (!Run(codec, CipherDirection::Decrypt, PageMaterial(key, 1), blocks.data(), blocks.size())) return false;
    *pageSize = HeaderPageSize(blocks.data() + 16);
    return true;
}

}  // namespace codec
