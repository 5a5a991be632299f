/*
 * Starts child processes, waits for them within a bound and ends those that overrun, with a
 * Windows and a POSIX implementation behind one class. A constructor merges the environment,
 * starts the child and keeps its handle or pid in Native. WaitFor collects the exit code and
 * clears Native; Wait and Kill both go through it. Once Native is cleared there is nothing left to
 * wait for or kill, so later calls and the destructor leave the system alone. RunProgram and
 * RunProgramWithOutput each take one child from start to end.
 */
#include "support/Process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "support/WideText.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "support/TempDir.h"

namespace testsupport {

namespace {

// 137, the same on both systems: Windows gets it as the exit code handed to TerminateProcess,
// POSIX from 128 + SIGKILL, which the static_assert below holds it to.
constexpr int kKilledExitCode = 128 + 9;
// How long a killed process is waited for at a time.
constexpr std::chrono::milliseconds kKillGrace{10000};

#ifdef _WIN32
// Environment names compare without regard to case on Windows.
struct NameLess {
    // TRUE asks for the comparison without case, so "Path" and "PATH" are one key and a change
    // replaces the inherited entry instead of standing beside it.
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                    TRUE) == CSTR_LESS_THAN;
    }
};
using Environment = std::map<std::wstring, std::wstring, NameLess>;

Environment CurrentEnvironment() {
    Environment merged;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return merged;
    // The block is a row of zero-terminated strings closed by an empty one; the + 1 steps over
    // each terminator.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        const auto eq = text.find(L'=', 1);  // names such as "=C:" begin with '='
        if (eq != std::wstring::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    return merged;
}
#else
using Environment = std::map<std::string, std::string>;

Environment CurrentEnvironment() {
    Environment merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return merged;
}
#endif

// Applies the changes to a copy, so this process's own environment stays as it is. {"-HOME", ""}
// erases HOME, and the value beside a '-' name is not looked at. '-' sorts before letters, so with
// both "-HOME" and "HOME" given, the removal comes first and the new value stays.
Environment ChildEnvironment(const std::map<std::string, std::string>& changes) {
    Environment merged = CurrentEnvironment();
    for (const auto& [name, value] : changes) {
#ifdef _WIN32
        if (!name.empty() && name[0] == '-')
            merged.erase(Widen(name.substr(1)));
        else
            merged[Widen(name)] = Widen(value);
#else
        if (!name.empty() && name[0] == '-')
            merged.erase(name.substr(1));
        else
            merged[name] = value;
#endif
    }
    return merged;
}

}  // namespace

#ifdef _WIN32

struct ChildProcess::Native {
    HANDLE process = nullptr;
    DWORD id = 0;

    ~Native() { Close(); }
    void Close() {
        if (process != nullptr) CloseHandle(process);
        process = nullptr;
    }
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& outPath,
                           const std::string& errPath)
    : native_(std::make_unique<Native>()) {
    const std::wstring application = Widen(program);
    std::wstring commandLine = L"\"" + application + L"\"";
    for (const std::string& arg : args) commandLine += L" " + Widen(arg);

    std::wstring block;
    // Each entry ends in its own zero and one more zero ends the block: A=1 and B=2 become
    // "A=1\0B=2\0\0".
    for (const auto& [name, value] : ChildEnvironment(env)) block += name + L"=" + value + L'\0';
    block += L'\0';

    // Only the output files are inherited: the child must not hold the tests' sockets or files.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // An empty path gives the same INVALID_HANDLE_VALUE as a failed open, so the check below looks
    // at the path as well to tell "not redirected" from "cannot open".
    const auto open = [&](const std::string& path) {
        return path.empty() ? INVALID_HANDLE_VALUE
                            : CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    // Closes this process's handles on every way out, the throws included; a started child has its
    // own inherited copies.
    struct Owned {
        HANDLE h;
        ~Owned() {
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    } out{open(outPath)}, err{open(errPath)};
    const bool redirected = !outPath.empty() || !errPath.empty();
    if ((!outPath.empty() && out.h == INVALID_HANDLE_VALUE) || (!errPath.empty() && err.h == INVALID_HANDLE_VALUE))
        throw std::runtime_error("cannot open the output files of " + program);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // STARTF_USESTDHANDLES replaces all three standard handles at once, so a stream without a file
    // must be given this process's own handle.
    if (redirected) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out.h != INVALID_HANDLE_VALUE ? out.h : GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = err.h != INVALID_HANDLE_VALUE ? err.h : GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable data() and not c_str().
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, redirected ? TRUE : FALSE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info))
        throw std::runtime_error("cannot start " + program + " (error " + std::to_string(GetLastError()) + ")");
    // The thread handle has no further use. The process handle stays open, which also keeps
    // Windows from giving the id to another process.
    CloseHandle(info.hThread);
    native_->process = info.hProcess;
    native_->id = info.dwProcessId;
}

ChildProcess::~ChildProcess() {
    if (native_ && native_->process != nullptr) Kill();
}

int ChildProcess::pid() const { return native_ && native_->process != nullptr ? static_cast<int>(native_->id) : -1; }

// The exit code is handed out once: the handle is closed with it, and a later call answers -1. A
// time-out leaves the handle open, so the caller can wait again or kill.
std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds limit) {
    if (!native_ || native_->process == nullptr) return -1;
    const DWORD waited = WaitForSingleObject(native_->process, static_cast<DWORD>(limit.count()));
    if (waited == WAIT_TIMEOUT) return std::nullopt;
    DWORD code = static_cast<DWORD>(-1);
    if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(native_->process, &code)) code = static_cast<DWORD>(-1);
    native_->Close();
    return static_cast<int>(code);
}

void ChildProcess::Kill() {
    if (!native_ || native_->process == nullptr) return;
    // TerminateProcess only starts the end, so the wait below is what sees the process gone and
    // closes the handle.
    TerminateProcess(native_->process, kKilledExitCode);
    // A process that does not end even now (Wine may lose an end under load) is given up on:
    // its handle is closed rather than waited for without end.
    if (!WaitFor(kKillGrace)) native_->Close();
}

#else

struct ChildProcess::Native {
    pid_t pid = -1;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& outPath,
                           const std::string& errPath)
    : native_(std::make_unique<Native>()) {
    std::vector<std::string> argvStore;
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of argvStore, which must be complete before the first
    // is taken: a later push_back could move the strings.
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child's environment is built here: after fork only async-signal-safe calls are allowed.
    std::vector<std::string> envStore;
    for (const auto& [name, value] : ChildEnvironment(env)) envStore.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    native_->pid = fork();
    // fork answers -1 on failure. It must not stay in the child's branch below, nor reach kill,
    // where -1 would address every process this one may signal.
    if (native_->pid < 0) throw std::runtime_error("fork failed");
    if (native_->pid == 0) {
        // From here to execve or _exit the child makes plain system calls on strings prepared
        // before the fork. It leaves by _exit, so that the parent's copied stdio buffers and exit
        // handlers do not run a second time.
        const auto redirect = [](const std::string& path, int target) {
            if (path.empty()) return;
            // O_CLOEXEC closes this descriptor at execve; the copy that dup2 makes on `target`
            // does not carry the flag and stays open for the program.
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, target) < 0) _exit(126);
        };
        redirect(outPath, STDOUT_FILENO);
        redirect(errPath, STDERR_FILENO);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached when execve fails. The parent's constructor has returned normally by then, so a
        // program that cannot be started shows as exit code 127 from the wait; 126 stands for an
        // output file that could not be set up.
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (native_ && native_->pid > 0) Kill();
}

int ChildProcess::pid() const { return native_ && native_->pid > 0 ? native_->pid : -1; }

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds limit) {
    if (!native_ || native_->pid <= 0) return -1;
    // Polled, as POSIX has no wait with a time-out.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    int status = 0;
    for (;;) {
        // Asked before the deadline is looked at, so a `limit` of zero still notices a child that
        // has already ended.
        const pid_t reaped = waitpid(native_->pid, &status, WNOHANG);
        if (reaped == native_->pid) break;
        // Typically ECHILD, when the child was reaped elsewhere: its status is lost, so the pid is
        // given up. EINTR just goes on to the next round.
        if (reaped < 0 && errno != EINTR) {
            native_->pid = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 10, 10... ms: a short program is noticed quickly and a long
        // one costs few wake-ups.
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
    // Once reaped, the pid may be given to another process, so it is forgotten before Kill could
    // signal it.
    native_->pid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL answers 128 + 9 = 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void ChildProcess::Kill() {
    if (!native_ || native_->pid <= 0) return;
    kill(native_->pid, SIGKILL);
    // SIGKILL cannot be caught; a process stuck in the kernel even so is left to init.
    if (!WaitFor(kKillGrace)) native_->pid = -1;
}

static_assert(kKilledExitCode == 128 + SIGKILL);

// Runs in two stages: up to `limit` for the child to end by itself, then, after SIGKILL, up to
// kKillGrace more with the same loop and a new deadline. The status comes back undecoded, so
// callers need WIFEXITED and the like to read it.
int ReapWithin(int pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    bool killed = false;
    for (;;) {
        int status = 0;
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == pid) return status;
        if (reaped < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            // SIGKILL cannot be caught; a process stuck in the kernel even so is left to init.
            if (killed) return -1;
            std::fprintf(stderr, "child process %d still ran after %lld ms: killed\n", pid,
                         static_cast<long long>(limit.count()));
            kill(pid, SIGKILL);
            killed = true;
            deadline = std::chrono::steady_clock::now() + kKillGrace;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
}

#endif

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env)
    : ChildProcess(program, args, env, "", "") {}

// Defaulted here, where Native is complete. The moved-from object holds a null native_, which is
// why the methods test the pointer before what it points to.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

int ChildProcess::Wait() {
    if (const std::optional<int> status = WaitFor(kChildLimit)) return *status;
    // Printed before Kill, after which pid() would answer -1.
    std::fprintf(stderr, "child process %d still ran after %lld s: killed\n", pid(),
                 static_cast<long long>(kChildLimit.count()));
    Kill();
    return kKilledExitCode;
}

std::string CurrentProgramPath() {
#ifdef _WIN32
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) throw std::runtime_error("GetModuleFileNameW failed");
        // A length equal to the buffer size means the path was cut off; the buffer then doubles,
        // 260 to 520 to 1040, until the path fits with its terminator.
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        path.resize(path.size() * 2);
    }
#else
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot read /proc/self/exe");
    return path.string();
#endif
}

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
    ChildProcess child(program, args, env);
    return child.Wait();
}

ProgramOutput RunProgramWithOutput(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env) {
    // Must outlive both reads below, as the output files lie in it and go with it.
    const TempDir folder;
    const std::string outPath = (folder.path() / "out").string();
    const std::string errPath = (folder.path() / "err").string();
    ProgramOutput result;
    {
        ChildProcess child(program, args, env, outPath, errPath);
        result.status = child.Wait();
    }
    // Read after Wait has returned, when the child has ended and written its last.
    result.out = ReadFileBytes(outPath);
    result.err = ReadFileBytes(errPath);
    return result;
}

}  // namespace testsupport
