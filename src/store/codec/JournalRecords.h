// Recognises the page images in the stream of accesses to a rollback journal. A page record is
// written and read as three accesses: a 4-byte page number at `off`, the page at `off + 4`, a
// 4-byte checksum after the page. Journal headers are also written in chunks that can be page
// sized, so a page is recognised by its place right after a page number, not by its size.
#pragma once

#include <cstdint>

namespace codec {

class JournalRecords {
public:
    // Reports an access of `size` bytes at `offset` (`bytes` its content: the data written, or
    // the data read when the read succeeded). Returns the page number when the access is the page
    // image of a record, else 0.
    uint32_t Observe(int64_t offset, int size, const void* bytes);

    // Forgets the access history (the journal was truncated or reopened).
    void Reset();

private:
    int64_t numberOffset_ = -1;   // offset of the 4-byte access just before, when it can be a page number
    uint32_t number_ = 0;         // its value (big-endian in the file)
    int64_t lastImageEnd_ = -1;   // end of the last page image: a 4-byte access there is its checksum
};

// True for the page sizes SQLite supports: powers of two from 512 to 65536.
bool IsPageSize(int64_t size);

}  // namespace codec
