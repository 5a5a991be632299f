// RC4 stream cipher (key scheduling and key stream), used only by the password derivation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

// Encrypts (or decrypts, the same operation) `size` bytes in place under a fresh RC4 state keyed
// with `keySize` bytes of `key` (1 to 256 bytes).
void Rc4Crypt(const uint8_t* key, size_t keySize, uint8_t* data, size_t size);

}  // namespace codec
