// Codec state of one keyed database file: the keys the file is read and written with, the AES
// state and the buffer that receives encrypted copies of pages on their way to disk.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Wipe.h"
#include "store/codec/CodecKey.h"
#include "store/codec/PageCipher.h"

namespace codec {

// Largest SQLite page size; every page and journal image fits in the buffer.
inline constexpr int kMaxPageSize = 65536;

struct PageCodec {
    bool encrypting = false;   // pages are transformed; a file whose codec stops encrypting drops it
    bool hasReadKey = false;   // readKey is valid: pages read from the file or the journal are decrypted
    CodecKey readKey{};        // key the file is encrypted under now
    bool hasWriteKey = false;  // writeKey is valid: pages written to the file are encrypted
    CodecKey writeKey{};       // key for pages written to the file (differs from readKey only in a rekey)
    PageCipher cipher;
    std::vector<uint8_t> pageBuffer = std::vector<uint8_t>(kMaxPageSize);

    PageCodec() = default;
    PageCodec(const PageCodec&) = delete;
    PageCodec& operator=(const PageCodec&) = delete;
    // The keys do not outlive the codec.
    ~PageCodec() {
        platform::WipeBytes(readKey.data(), readKey.size());
        platform::WipeBytes(writeKey.data(), writeKey.size());
    }
};

}  // namespace codec
