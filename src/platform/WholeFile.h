// Reading a whole small file (the installation settings) into memory.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The bytes of the file at the UTF-8 path `path`; nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace platform
