#include "platform/TextFile.h"

#include "platform/FileSystem.h"

namespace platform {

// A line feed is the whole line end here.
bool AppendTextToFile(const std::wstring& path, std::string_view text) { return AppendToFile(path, text); }

}  // namespace platform
