// The page transforms of the codec: every page is one AES-128-CBC run under its page key and IV,
// except page 1, whose header bytes 16-23 stay readable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/codec/CodecKey.h"
#include "store/codec/PageCodec.h"

namespace codec {

// The first 16 bytes of every plain SQLite database: 15 characters and a zero byte.
inline constexpr char kSqliteHeaderString[16] = "SQLite format 3";

// Page size stored in a database header's bytes 16-17, when bytes 16-23 (`header` points at
// byte 16) pass the header test: page size a power of two from 512 to 65536, and bytes 21, 22,
// 23 equal to 64, 32, 32. Zero when the test fails.
int HeaderPageSize(const uint8_t* header16to23);

// Encrypts page `page` of `size` bytes in place under `key`. Page 1 keeps its plain bytes 16-23;
// bytes 8-15 carry the first eight bytes of the second run. False on a libcrypto failure.
bool EncryptPage(PageCodec& codec, uint32_t page, uint8_t* data, size_t size, const CodecKey& key);

// Decrypts page `page` of `size` bytes in place with `codec.readKey`. Page 1 is accepted in both
// layouts: split (plain header bytes 16-23) or encrypted as one run. False on a libcrypto failure.
bool DecryptPage(PageCodec& codec, uint32_t page, uint8_t* data, size_t size);

// DecryptPage with an explicit key (used to tell which key a stored page 1 is under).
bool DecryptPageWithKey(PageCodec& codec, uint32_t page, uint8_t* data, size_t size, const CodecKey& key);

// Page size of an encrypted page 1 from its first 32 bytes: from the plain bytes 16-23 of the
// split layout, or else by decrypting the first two blocks of a page 1 encrypted as one run.
// Zero when neither gives a valid header (wrong key, not a database). False on a libcrypto failure.
bool EncryptedPage1Size(PageCodec& codec, const uint8_t* first32, const CodecKey& key, int* pageSize);

}  // namespace codec
