/*
 * Zeroes memory through SecureZeroMemory, which the compiler does not optimize away.
 */
#include "platform/Wipe.h"

#include "platform/win32/Windows.h"

namespace platform {

void WipeBytes(void* data, size_t size) {
    if (data != nullptr && size != 0) SecureZeroMemory(data, size);
}

}  // namespace platform
