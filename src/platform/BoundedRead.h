// The end of reading a small file whole, the same on every system: a backend that has opened a
// regular file hands over its size and its own "read some bytes" step, and gets the file's bytes
// only when they stay within the limit, also when the file grows while it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/FileSystem.h"

namespace platform {

// `readSome(into, room)` reads at most `room` bytes into `into` and answers how many it read: 0 at
// the end of the file, a negative number when reading failed. Answers Read with the bytes,
// TooLarge when `size` or the bytes read exceed `maxBytes`, or Failed when a read fails.
template <class ReadSome>
SmallFile ReadBoundedFile(std::uint64_t size, std::size_t maxBytes, ReadSome readSome) {
    SmallFile result;
    if (size > maxBytes) {
        result.status = SmallFileStatus::TooLarge;
        return result;
    }
    // One byte more than the limit is asked for, so a file that grew since its size was taken is
    // still caught.
    std::string bytes(maxBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto n = readSome(bytes.data() + filled, bytes.size() - filled);
        if (n < 0) return result;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maxBytes) {
        result.status = SmallFileStatus::TooLarge;
        return result;
    }
    bytes.resize(filled);
    result.status = SmallFileStatus::Read;
    result.bytes = std::move(bytes);
    return result;
}

}  // namespace platform
