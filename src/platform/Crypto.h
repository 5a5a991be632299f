// Ciphers and digests from the system's own cryptography: the MD5 digest and AES-128 in CBC
// mode, padded (PKCS#7) for short texts and unpadded for whole blocks. Nothing here aborts: every
// failure of the underlying library is an answer the caller can act on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

using Md5Value = std::array<uint8_t, 16>;
using AesKey = std::array<uint8_t, 16>;
using AesIv = std::array<uint8_t, 16>;

// MD5 of `size` bytes at `data`; nullopt when the system cannot provide the digest.
std::optional<Md5Value> Md5(const uint8_t* data, size_t size);

// AES-128-CBC of `size` bytes at `data` with PKCS#7 padding (1 to 16 bytes appended), under
// `key` and `iv`: a whole number of blocks. Empty when the cipher cannot be had or fails.
std::vector<uint8_t> Aes128CbcEncryptPadded(const AesKey& key, const AesIv& iv, const uint8_t* data, size_t size);

// Fills `size` bytes at `data` from the system's cryptographic random source. False when the
// source cannot be had (the bytes are then undefined).
bool FillRandom(uint8_t* data, size_t size);

enum class CipherDirection { Encrypt, Decrypt };

// Unpadded AES-128-CBC over whole blocks, keeping what the system lets it keep between runs
// (contexts, buffers) so that runs are cheap. One object serves one thread at a time.
class BlockCipher {
public:
    BlockCipher();
    ~BlockCipher();
    BlockCipher(const BlockCipher&) = delete;
    BlockCipher& operator=(const BlockCipher&) = delete;

    // False when the system could not provide the cipher; every Run then fails.
    bool valid() const;

    // One CBC chain started from `iv`: transforms `size` bytes (a multiple of 16) in place.
    // False on any failure, including a size that is not whole blocks (the data is then undefined).
    bool Run(CipherDirection direction, const AesKey& key, const AesIv& iv, uint8_t* data, size_t size);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
