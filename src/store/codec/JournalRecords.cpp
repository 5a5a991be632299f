/*
 * Tells page images and checksums in a rollback journal from other accesses by remembering where
 * the last page number and image lay, and supplies the byte-order and checksum arithmetic for
 * them.
 */
#include "store/codec/JournalRecords.h"

namespace codec {

bool IsPageSize(int64_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

uint32_t GetBigEndian32(const void* bytes) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

void PutBigEndian32(void* bytes, uint32_t value) {
    auto* b = static_cast<uint8_t*>(bytes);
    b[0] = static_cast<uint8_t>(value >> 24);
    b[1] = static_cast<uint8_t>(value >> 16);
    b[2] = static_cast<uint8_t>(value >> 8);
    b[3] = static_cast<uint8_t>(value);
}

uint32_t ChecksumSample(const uint8_t* image, size_t size) {
    uint32_t sum = 0;
    // For 1024 bytes this adds offsets 824, 624, 424, 224 and 24. The index is signed so that a
    // size of 200 or less ends the loop at once instead of wrapping.
    for (int64_t i = static_cast<int64_t>(size) - 200; i > 0; i -= 200) sum += image[i];
    return sum;
}

JournalAccess JournalRecords::Observe(int64_t offset, int size, const void* bytes) {
    if (offset == 0) Reset();  // a journal (re)starts with its first header
    if (size == 4) {
        if (offset == lastImageEnd_) {
            numberOffset_ = -1;  // the checksum that closes a record; a header may follow at offset + 4
            return {JournalAccess::Kind::Checksum, 0};
        }
        numberOffset_ = offset;
        number_ = GetBigEndian32(bytes);
        return {};
    }
    const bool image = IsPageSize(size) && numberOffset_ >= 0 && offset == numberOffset_ + 4 && number_ != 0;
    numberOffset_ = -1;
    if (!image) return {};
    // A page number at 512 puts a 1024-byte image at 516 and its checksum at 1540.
    lastImageEnd_ = offset + size;
    return {JournalAccess::Kind::Image, number_};
}

void JournalRecords::Reset() {
    numberOffset_ = -1;
    number_ = 0;
    lastImageEnd_ = -1;
}

}  // namespace codec
