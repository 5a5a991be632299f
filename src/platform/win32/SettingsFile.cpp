#include "platform/SettingsFile.h"

#include <vector>

#include "platform/TextCodec.h"
#include "platform/win32/Windows.h"

namespace platform {

std::string DefaultSettingsPath() {
    // The program's own path; the buffer grows until the whole path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            const auto separator = path.find_last_of(L"\\/");
            if (separator == std::wstring::npos) return {};
            path.resize(separator + 1);
            return WideToUtf8Text(path + L"tallybook.conf");
        }
        if (buffer.size() >= 32768) return {};  // longer than any path the system allows
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
