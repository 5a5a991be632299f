// AES-128-CBC over page regions: the system's unpadded block cipher, one per codec, with its
// contexts reused from page to page.
#pragma once

#include "platform/Crypto.h"
#include "store/codec/CodecKey.h"

namespace codec {

using platform::CipherDirection;
using PageCipher = platform::BlockCipher;

}  // namespace codec
