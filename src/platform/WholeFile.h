// Reading a whole small file (the installation settings) into memory, safely: only a regular
// file of bounded size is read, and opening never waits (a fifo or a device at the name is
// refused, not read).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// What reading a small file found.
enum class SmallFileStatus {
    Read,        // the bytes were read whole
    Missing,     // nothing at the name (or a folder on the way is missing)
    Denied,      // this account may not open it
    NotRegular,  // a folder, a fifo, a device or anything else that is not a regular file
    TooLarge,    // larger than the limit
    Failed,      // opening or reading failed otherwise
};

struct SmallFile {
    SmallFileStatus status = SmallFileStatus::Failed;
    std::string bytes;  // the whole content when status is Read, otherwise empty
};

// Reads the regular file at the UTF-8 path `path` when it holds at most `maxBytes` bytes; links
// to it are followed. Never blocks on what stands at the name and never throws.
SmallFile ReadSmallFile(const std::string& path, std::size_t maxBytes);

}  // namespace platform
