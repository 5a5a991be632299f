#include "store/codec/CodecKey.h"

#include <algorithm>
#include <cstring>

#include "platform/Crypto.h"
#include "store/codec/Rc4.h"

namespace codec {
namespace {

// Password padding string of the PDF standard security handler (ISO 32000-1, 7.6.3.3).
constexpr std::array<uint8_t, 32> kPasswordPadding = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                                      0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                                      0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

constexpr std::array<uint8_t, 4> kPageKeySalt = {'s', 'A', 'l', 'T'};

// `rounds` more digests of a digest; nothing as soon as one cannot be had.
std::optional<platform::Md5Value> Md5Rounds(std::optional<platform::Md5Value> digest, int rounds) {
    for (int i = 0; i < rounds && digest; ++i) digest = platform::Md5(digest->data(), digest->size());
    return digest;
}

void PutLittleEndian32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

// One step of L'Ecuyer's generator z = 40692 z mod 2147483399 by Schrage's method, in 32-bit
// signed arithmetic (no intermediate value leaves the int32_t range).
int32_t NextLecuyer(int32_t z) {
    const int32_t q = z / 52774;
    int32_t next = 40692 * (z - 52774 * q) - 3791 * q;
    if (next < 0) next += 2147483399;
    return next;
}

}  // namespace

std::optional<CodecKey> DeriveCodecKey(const uint8_t* password, size_t size) {
    std::array<uint8_t, 64> pt{};  // P followed by T
    const size_t used = std::min<size_t>(size, 32);
    if (used > 0) std::memcpy(pt.data(), password, used);
    std::memcpy(pt.data() + used, kPasswordPadding.data(), 32 - used);

    const std::optional<platform::Md5Value> d =
        Md5Rounds(platform::Md5(kPasswordPadding.data(), kPasswordPadding.size()), 50);
    if (!d) return std::nullopt;

    std::memcpy(pt.data() + 32, pt.data(), 32);
    for (uint8_t i = 0; i < 20; ++i) {
        std::array<uint8_t, 16> rc4Key;
        for (size_t b = 0; b < rc4Key.size(); ++b) rc4Key[b] = (*d)[b] ^ i;
        Rc4Crypt(rc4Key.data(), rc4Key.size(), pt.data() + 32, 32);
    }

    return Md5Rounds(platform::Md5(pt.data(), pt.size()), 50);
}

std::optional<CodecKey> MakePageKey(const CodecKey& key, uint32_t page) {
    std::array<uint8_t, 24> input;
    std::memcpy(input.data(), key.data(), key.size());
    PutLittleEndian32(input.data() + 16, page);
    std::memcpy(input.data() + 20, kPageKeySalt.data(), kPageKeySalt.size());
    return platform::Md5(input.data(), input.size());
}

std::optional<PageIv> MakePageIv(uint32_t page) {
    std::array<uint8_t, 16> sequence;
    int32_t z = static_cast<int32_t>(page + 1u);  // wraps like the 32-bit arithmetic it models
    for (int i = 0; i < 4; ++i) {
        z = NextLecuyer(z);
        PutLittleEndian32(sequence.data() + 4 * i, static_cast<uint32_t>(z));
    }
    return platform::Md5(sequence.data(), sequence.size());
}

}  // namespace codec
