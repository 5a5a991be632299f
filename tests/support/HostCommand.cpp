#include "support/HostCommand.h"

#include <array>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include "support/WideText.h"
#include "support/Wine.h"
#else
#include <sys/wait.h>
#endif

namespace testsupport {

#ifdef _WIN32

namespace {

// An owned handle.
struct Handle {
    HANDLE h = nullptr;
    ~Handle() { Close(); }
    void Close() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

constexpr const wchar_t* kShell = L"Z:\\bin\\sh";

}  // namespace

bool HostCommandsAvailable() {
    return RunningUnderWine() && GetFileAttributesW(kShell) != INVALID_FILE_ATTRIBUTES;
}

std::string HostPath(const std::filesystem::path& path) {
    // kernel32's wine_get_unix_file_name: the Linux path, allocated on the process heap.
    using UnixName = char* (*)(const wchar_t*);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto function = kernel32 == nullptr ? nullptr
                                              : reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
                                                    GetProcAddress(kernel32, "wine_get_unix_file_name")));
    if (function == nullptr) return {};
    char* unixName = function(std::filesystem::absolute(path).wstring().c_str());
    if (unixName == nullptr) return {};
    std::string result(unixName);
    HeapFree(GetProcessHeap(), 0, unixName);
    return result;
}

std::string RunHostCommand(const std::string& command, int* status) {
    *status = -1;
    std::string output;
    SECURITY_ATTRIBUTES inherit {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle readEnd, writeEnd, input;
    if (!CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0)) return output;
    SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
    input.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                          nullptr);

    // Wine splits the command line into the Linux program's arguments by Windows' rules:
    // the command becomes one argument in double quotes, its own quotes and the backslashes
    // before them escaped.
    std::wstring line = L"/bin/sh -c \"";
    size_t backslashes = 0;
    for (const wchar_t c : Widen(command)) {
        if (c == L'\\') {
            ++backslashes;
            line += c;
            continue;
        }
        if (c == L'"') line.append(backslashes + 1, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes, L'\\');
    line += L"\"";

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.h;
    startup.hStdOutput = writeEnd.h;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info {};
    if (!CreateProcessW(kShell, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return output;
    Handle process {info.hProcess}, thread {info.hThread};
    writeEnd.Close();
    std::array<char, 4096> chunk;
    DWORD n = 0;
    while (ReadFile(readEnd.h, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr) && n > 0)
        output.append(chunk.data(), n);
    DWORD code = 0;
    if (WaitForSingleObject(process.h, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process.h, &code))
        *status = static_cast<int>(code);
    return output;
}

#else

bool HostCommandsAvailable() { return true; }

std::string HostPath(const std::filesystem::path& path) { return path.string(); }

std::string RunHostCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    std::array<char, 4096> chunk;
    size_t n = 0;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

#endif

}  // namespace testsupport
