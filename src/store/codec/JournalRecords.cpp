#include "store/codec/JournalRecords.h"

namespace codec {

bool IsPageSize(int64_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

uint32_t JournalRecords::Observe(int64_t offset, int size, const void* bytes) {
    if (offset == 0) Reset();  // a journal (re)starts with its first header
    if (size == 4) {
        if (offset == lastImageEnd_) {
            numberOffset_ = -1;  // the checksum that closes a record; a header may follow at offset + 4
        } else {
            const auto* b = static_cast<const uint8_t*>(bytes);
            numberOffset_ = offset;
            number_ = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        }
        return 0;
    }
    const bool image = IsPageSize(size) && numberOffset_ >= 0 && offset == numberOffset_ + 4 && number_ != 0;
    numberOffset_ = -1;
    if (!image) return 0;
    lastImageEnd_ = offset + size;
    return number_;
}

void JournalRecords::Reset() {
    numberOffset_ = -1;
    number_ = 0;
    lastImageEnd_ = -1;
}

}  // namespace codec
