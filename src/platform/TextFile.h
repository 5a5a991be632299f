// Appending to a text file as the C runtime's text-mode streams write it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends `text` to the file at `path` like AppendToFile, with every line feed written as the
// system's line end (CR LF on Windows, unchanged elsewhere). False when the file cannot be
// opened or the write fails.
bool AppendTextToFile(const std::wstring& path, std::string_view text);

}  // namespace platform
