/*
 * Passes MD5 requests on to the platform layer's own implementation.
 */
#include "store/codec/Md5.h"

#include "platform/Crypto.h"

namespace codec {

std::optional<Md5Digest> Md5(const uint8_t* data, size_t size) { return platform::Md5(data, size); }

}  // namespace codec
