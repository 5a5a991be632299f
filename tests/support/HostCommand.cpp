#include "support/HostCommand.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>

#include "support/TempDir.h"
#include "support/WideText.h"
#include "support/Wine.h"
#else
#include <sys/wait.h>

#include <array>
#include <cstdio>
#endif

namespace testsupport {

#ifdef _WIN32

namespace {

// An owned handle.
struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h != nullptr) CloseHandle(h);
    }
};

// The Linux shell, through Wine's drive Z: (the machine's root).
constexpr const wchar_t* kShell = L"Z:\\bin\\sh";
// The longest a command may take; one that does not end fails instead of hanging the test.
constexpr int kLimitMs = 300000;

}  // namespace

bool HostCommandsAvailable() { return RunningUnderWine() && GetFileAttributesW(kShell) != INVALID_FILE_ATTRIBUTES; }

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
    // Wine hands a Linux program neither the pipes nor the exit code of a Windows parent, so the
    // shell writes the command's output and status into files that the test then reads.
    const TempDir scratch;
    const std::string output = HostPath(scratch.path() / "output");
    const std::string code = HostPath(scratch.path() / "status");
    if (output.empty() || code.empty()) return {};
    const std::string script = "( " + command + " ) >'" + output + "' </dev/null; echo $? >'" + code + "'";

    // Wine splits the command line into the Linux program's arguments by Windows' rules: the
    // script becomes one argument in double quotes, its own quotes and the backslashes before
    // them escaped.
    std::wstring line = L"/bin/sh -c \"";
    size_t backslashes = 0;
    for (const wchar_t c : Widen(script)) {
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

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(kShell, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return {};
    Handle process{info.hProcess}, thread{info.hThread};
    // The handle of a Linux program may be signalled before it ends: the status line, written
    // last, tells when it is done.
    // Whatever the wait answers (a Linux program's handle is no ordinary one), the status file
    // below decides; both waits are bounded.
    WaitForSingleObject(process.h, kLimitMs);
    for (int waited = 0; waited < kLimitMs; waited += 10) {
        const std::string statusText = ReadFileBytes(scratch.path() / "status");
        if (!statusText.empty() && statusText.back() == '\n') {
            *status = std::atoi(statusText.c_str());
            return ReadFileBytes(scratch.path() / "output");
        }
        Sleep(10);
    }
    return {};
}

#else

bool HostCommandsAvailable() { return true; }

std::string HostPath(const std::filesystem::path& path) { return path.string(); }

std::string RunHostCommand(const std::string& command, int* status) {
    std::string output;
    // The reference tools are quick; one that does not end within the limit is ended (status 124
    // or 137), so that the test fails instead of hanging.
    std::string quoted = "'";
    for (const char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    FILE* pipe = popen(("timeout -k 10 300 sh -c " + quoted).c_str(), "r");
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
