// MD5 digests of the codec's key material, from the system's cryptography.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace codec {

using Md5Digest = std::array<uint8_t, 16>;

// MD5 of `size` bytes at `data`. Nothing when the system cannot provide MD5: no key material
// can then be made, and callers refuse to key.
std::optional<Md5Digest> Md5(const uint8_t* data, size_t size);

}  // namespace codec
