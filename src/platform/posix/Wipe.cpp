#include "platform/Wipe.h"

#include <string.h>

namespace platform {

void WipeBytes(void* data, size_t size) {
    if (data != nullptr && size != 0) explicit_bzero(data, size);  // a store the compiler keeps
}

}  // namespace platform
