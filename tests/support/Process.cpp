#include "support/Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/TempDir.h"

namespace testsupport {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env)
    : ChildProcess(program, args, env, "", "") {}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& outPath,
                           const std::string& errPath) {
    std::vector<std::string> argvStore;
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child's environment is built here: after fork only async-signal-safe calls are allowed.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (!name.empty() && name[0] == '-')
            merged.erase(name.substr(1));
        else
            merged[name] = value;
    }
    std::vector<std::string> envStore;
    for (const auto& [name, value] : merged) envStore.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const auto redirect = [](const std::string& path, int target) {
            if (path.empty()) return;
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, target) < 0) _exit(126);
        };
        redirect(outPath, STDOUT_FILENO);
        redirect(errPath, STDERR_FILENO);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess::~ChildProcess() {
    if (pid_ > 0) Kill();
}

int ChildProcess::Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            pid_ = -1;
            return -1;
        }
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void ChildProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Wait();
}

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
    ChildProcess child(program, args, env);
    return child.Wait();
}

ProgramOutput RunProgramWithOutput(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env) {
    std::string folder = (std::filesystem::temp_directory_path() / "tallybook-output-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string outPath = folder + "/out";
    const std::string errPath = folder + "/err";
    ProgramOutput result;
    {
        ChildProcess child(program, args, env, outPath, errPath);
        result.status = child.Wait();
    }
    result.out = ReadFileBytes(outPath);
    result.err = ReadFileBytes(errPath);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return result;
}

}  // namespace testsupport
