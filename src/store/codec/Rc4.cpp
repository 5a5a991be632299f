/*
 * Shuffles a 256-entry table by the key, then XORs the data with bytes drawn from it while the
 * table keeps changing.
 */
#include "store/codec/Rc4.h"

#include <array>
#include <utility>

namespace codec {

void Rc4Crypt(const uint8_t* key, size_t keySize, uint8_t* data, size_t size) {
    std::array<uint8_t, 256> s;
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Short keys repeat; a zero `keySize` would divide by zero. The cast wraps the sum modulo
        // 256.
        j = static_cast<uint8_t>(j + s[i] + key[i % keySize]);
        std::swap(s[i], s[j]);
    }
    uint8_t a = 0;
    uint8_t b = 0;
    for (size_t n = 0; n < size; ++n) {
        a = static_cast<uint8_t>(a + 1);
        b = static_cast<uint8_t>(b + s[a]);
        std::swap(s[a], s[b]);
        data[n] ^= s[static_cast<uint8_t>(s[a] + s[b])];
    }
}

}  // namespace codec
