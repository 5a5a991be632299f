// Recognises the parts of the page records in the stream of accesses to a rollback journal. A
// record is written and read as three accesses: a 4-byte page number at `off`, the page image at
// `off + 4`, a 4-byte checksum right after the image. Journal headers are also written in chunks
// that can be page sized, so an image is recognised by its place right after a page number, not
// by its size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

struct JournalAccess {
    enum class Kind { Other, Image, Checksum };
    Kind kind = Kind::Other;
    uint32_t page = 0;  // for an image: its page number
};

class JournalRecords {
public:
    // Reports an access of `size` bytes at `offset` (`bytes` its content: the data written, or the
    // data read when the read succeeded) and tells what it is.
    JournalAccess Observe(int64_t offset, int size, const void* bytes);

    // Forgets the access history (the journal was truncated or a read failed).
    void Reset();

private:
    int64_t numberOffset_ = -1;  // offset of the 4-byte access just before, when it can be a page number
    uint32_t number_ = 0;        // its value (big-endian in the file)
    int64_t lastImageEnd_ = -1;  // end of the last image: a 4-byte access there is its checksum
};

// True for the page sizes SQLite supports: powers of two from 512 to 65536.
bool IsPageSize(int64_t size);

// The engine's record checksum is a nonce plus the sum of the image bytes at offsets size-200,
// size-400, ... above 0. This is that sum for `image`; the difference between the sums of a
// stored and a plain image converts one checksum into the other.
uint32_t ChecksumSample(const uint8_t* image, size_t size);

// Big-endian 32-bit values as the journal stores them.
uint32_t GetBigEndian32(const void* bytes);
void PutBigEndian32(void* bytes, uint32_t value);

}  // namespace codec
