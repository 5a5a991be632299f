#include "store/codec/PageTransform.h"

#include <array>
#include <cstring>

namespace codec {
namespace {

constexpr char kHeaderString[16] = "SQLite format 3";  // 15 characters and the terminating zero

bool Run(PageCodec& codec, CipherDirection direction, uint32_t page, const CodecKey& key, uint8_t* data,
         size_t size) {
    return codec.cipher.Run(direction, MakePageKey(key, page), MakePageIv(page), data, size);
}

}  // namespace

int HeaderPageSize(const uint8_t* h) {
    const int pageSize = h[0] * 256 + h[1] * 65536;
    const bool powerOfTwo = pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
    if (!powerOfTwo || h[5] != 64 || h[6] != 32 || h[7] != 32) return 0;
    return pageSize;
}

bool EncryptPage(PageCodec& codec, uint32_t page, uint8_t* data, size_t size, const CodecKey& key) {
    if (page != 1) return Run(codec, CipherDirection::Encrypt, page, key, data, size);
    if (size < 32) return false;
    std::array<uint8_t, 8> plainHeader;
    std::memcpy(plainHeader.data(), data + 16, 8);
    if (!Run(codec, CipherDirection::Encrypt, 1, key, data, 16)) return false;
    if (!Run(codec, CipherDirection::Encrypt, 1, key, data + 16, size - 16)) return false;
    std::memcpy(data + 8, data + 16, 8);
    std::memcpy(data + 16, plainHeader.data(), 8);
    return true;
}

bool DecryptPage(PageCodec& codec, uint32_t page, uint8_t* data, size_t size) {
    return DecryptPageWithKey(codec, page, data, size, codec.readKey);
}

bool DecryptPageWithKey(PageCodec& codec, uint32_t page, uint8_t* data, size_t size, const CodecKey& key) {
    if (page != 1 || size < 32 || HeaderPageSize(data + 16) == 0)
        return Run(codec, CipherDirection::Decrypt, page, key, data, size);
    std::array<uint8_t, 8> plainHeader;
    std::memcpy(plainHeader.data(), data + 16, 8);
    std::memcpy(data + 16, data + 8, 8);
    if (!Run(codec, CipherDirection::Decrypt, 1, key, data + 16, size - 16)) return false;
    if (std::memcmp(data + 16, plainHeader.data(), 8) == 0) std::memcpy(data, kHeaderString, 16);
    return true;
}

bool EncryptedPage1Size(PageCodec& codec, const uint8_t* first32, const CodecKey& key, int* pageSize) {
    *pageSize = HeaderPageSize(first32 + 16);
    if (*pageSize != 0) return true;
    // In CBC the second plain block depends only on the first two cipher blocks.
    std::array<uint8_t, 32> blocks;
    std::memcpy(blocks.data(), first32, blocks.size());
    if (!Run(codec, CipherDirection::Decrypt, 1, key, blocks.data(), blocks.size())) return false;
    *pageSize = HeaderPageSize(blocks.data() + 16);
    return true;
}

}  // namespace codec
