#include "platform/Environment.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <vector>

#include "platform/TextCodec.h"
#include "platform/win32/Windows.h"

#include <shlobj.h>

namespace platform {
namespace {

// The runtime's start-up code counts every character up to the blank as white space here.
bool IsSpace(wchar_t c) { return c != L'\0' && c <= L' '; }

}  // namespace

std::optional<std::string> GetEnvironmentVariable(const char* name) {
    const std::wstring wideName = Utf8ToWideText(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            // 0 is both "not set" and "set to the empty text".
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < buffer.size()) return WideToUtf8Text(std::wstring_view(buffer.data(), length));
        buffer.resize(length);  // the size needed, terminator included
    }
}

std::wstring CommandLineTail(int, char**) {
    // The runtime's own rule for the program name, as WinMain's command line gets it: a quoted
    // name runs to the next quote, any other to the first white space; the white space after
    // it is dropped, the rest is kept as the system passed it.
    const wchar_t* p = GetCommandLineW();
    if (p == nullptr) return {};
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p > L' ') ++p;
    }
    while (IsSpace(*p)) ++p;
    return p;
}

}  // namespace platform

namespace platform {

bool StandardInputIsTerminal() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    // Only a console input handle has a console mode; the NUL device is a character device too.
    return GetFileType(input) == FILE_TYPE_CHAR && GetConsoleMode(input, &mode) != 0;
}

}  // namespace platform

namespace platform {

void UseBinaryStandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace platform

namespace platform {

std::wstring MachineSettingsFolder() {
    // The system's own folder, asked without creating it: never TALLYBOOK_COMMON_APPDATA.
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
    buffer[MAX_PATH - 1] = L'\0';
    std::wstring folder = buffer;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    if (folder.empty()) return {};
    return folder + L"\\Tallybook";
}

std::string DefaultSettingsPath() {
    const std::wstring folder = MachineSettingsFolder();
    return folder.empty() ? std::string() : WideToUtf8Text(folder + L"\\tallybook.conf");
}

}  // namespace platform
