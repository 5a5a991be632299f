// MD5 digests of the codec's key material, from the system's cryptography.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace codec {

using Md5Digest = std::array<uint8_t, 16>;

// MD5 of `size` bytes at `data`. Uses a digest context kept per thread, so it allocates nothing
// after the first call on a thread. Aborts the process if libcrypto cannot provide MD5.
Md5Digest Md5(const uint8_t* data, size_t size);

}  // namespace codec
