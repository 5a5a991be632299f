#include "platform/WholeFile.h"

#include "platform/TextCodec.h"
#include "platform/win32/Windows.h"

namespace platform {

using win32_detail::ScopedHandle;

std::optional<std::string> ReadWholeFile(const std::string& path) {
    ScopedHandle file(CreateFileW(Utf8ToWideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr)) return std::nullopt;
        if (read == 0) return bytes;
        bytes.append(chunk, read);
    }
}

}  // namespace platform
