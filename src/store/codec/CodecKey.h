// Key material of the page codec: the database key derived from a password, and the key and
// initialisation vector of each page. Each answers nothing when the system's MD5 cannot be had;
// no page is then encrypted or decrypted and no file is keyed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace codec {

using CodecKey = std::array<uint8_t, 16>;
using PageIv = std::array<uint8_t, 16>;

// The 16-byte database key of a password of `size` bytes (taken by length; zero bytes count).
// Only the first 32 bytes of a longer password matter.
std::optional<CodecKey> DeriveCodecKey(const uint8_t* password, size_t size);

// AES key of page `page`: MD5 of the database key, the page number (4 bytes little-endian)
// and the salt "sAlT".
std::optional<CodecKey> MakePageKey(const CodecKey& key, uint32_t page);

// IV of page `page`: MD5 of four successive outputs of L'Ecuyer's generator started at page + 1.
std::optional<PageIv> MakePageIv(uint32_t page);

}  // namespace codec
