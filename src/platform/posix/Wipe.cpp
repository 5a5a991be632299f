#include "platform/Wipe.h"

#include <openssl/crypto.h>

namespace platform {

void WipeBytes(void* data, size_t size) {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace platform
