#include "store/codec/Md5.h"

#include <cstdlib>

#include "platform/Crypto.h"

namespace codec {

Md5Digest Md5(const uint8_t* data, size_t size) {
    const std::optional<platform::Md5Value> digest = platform::Md5(data, size);
    if (!digest) std::abort();  // the default provider always has MD5; without it nothing can be keyed
    return *digest;
}

}  // namespace codec
