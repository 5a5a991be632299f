#include "platform/TextFile.h"

#include "platform/FileSystem.h"

namespace platform {

bool AppendTextToFile(const std::wstring& path, std::string_view text) {
    // As a text-mode stream writes it: each line feed becomes CR LF, whatever precedes it.
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    return AppendToFile(path, lines);
}

}  // namespace platform
