// The page transform on any page content and key: for every page size from 512 to 65536 a page
// decrypts to what was encrypted, for page 1 in both layouts (split, with the plain header bytes
// 16-23, and one run over the whole page) and for another page number.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/codec/PageTransform.h"

namespace {

codec::PageCodec& Codec() {
    static codec::PageCodec codec;
    return codec;
}

// A page of `size` bytes filled from the input; page 1 gets a valid database header.
std::vector<uint8_t> PageFrom(const uint8_t* data, size_t length, size_t size, bool page1) {
    std::vector<uint8_t> page(size);
    for (size_t i = 0; i < size; ++i) page[i] = length ? data[i % length] ^ static_cast<uint8_t>(i / length) : 0;
    if (page1) {
        std::memcpy(page.data(), codec::kSqliteHeaderString, 16);
        page[16] = static_cast<uint8_t>((size >> 8) & 0xFF);
        page[17] = static_cast<uint8_t>(size >> 16);
        page[21] = 64;
        page[22] = 32;
        page[23] = 32;
    }
    return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 20) return 0;
    codec::PageCodec& codec = Codec();
    std::memcpy(codec.readKey.data(), data, 16);
    codec.writeKey = codec.readKey;
    uint32_t other = 0;
    std::memcpy(&other, data + 16, 4);
    if (other < 2) other = 2;
    data += 20;
    size -= 20;

    for (size_t pageSize = 512; pageSize <= 65536; pageSize *= 2) {
        // Page 1, split layout.
        const std::vector<uint8_t> plain1 = PageFrom(data, size, pageSize, true);
        std::vector<uint8_t> page = plain1;
        if (!codec::EncryptPage(codec, 1, page.data(), page.size(), codec.writeKey)) std::abort();
        if (std::memcmp(page.data() + 16, plain1.data() + 16, 8) != 0) std::abort();
        int found = 0;
        if (!codec::EncryptedPage1Size(codec, page.data(), codec.readKey, &found) ||
            found != static_cast<int>(pageSize))
            std::abort();
        if (!codec::DecryptPage(codec, 1, page.data(), page.size()) || page != plain1) std::abort();

        // Page 1 as one run: read back unless its cipher text happens to pass the header test.
        page = plain1;
        const auto key = codec::MakePageKey(codec.readKey, 1);
        const auto iv = codec::MakePageIv(1);
        if (!key || !iv || !codec.cipher.Run(codec::CipherDirection::Encrypt, *key, *iv, page.data(), page.size()))
            std::abort();
        if (codec::HeaderPageSize(page.data() + 16) == 0) {
            if (!codec::EncryptedPage1Size(codec, page.data(), codec.readKey, &found) ||
                found != static_cast<int>(pageSize))
                std::abort();
            if (!codec::DecryptPage(codec, 1, page.data(), page.size()) || page != plain1) std::abort();
        }

        // Any other page: one run, no header left in the clear.
        const std::vector<uint8_t> plain = PageFrom(data, size, pageSize, false);
        page = plain;
        if (!codec::EncryptPage(codec, other, page.data(), page.size(), codec.writeKey)) std::abort();
        if (page == plain) std::abort();
        if (!codec::DecryptPage(codec, other, page.data(), page.size()) || page != plain) std::abort();
    }
    return 0;
}
