// Test helpers for running programs as real child processes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A started child process; the destructor kills and reaps one that is still running.
class ChildProcess {
public:
    // Starts `program` with `args` (argv[1..]); `env` entries are added to (or, with an empty
    // value under a name starting with '-', removed from) this process's environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {});
    // The same with standard output and error sent to the files `outPath` and `errPath`.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& outPath,
                 const std::string& errPath);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;

    int pid() const { return pid_; }
    // Waits for the end; returns the exit code, or 128 + signal number when a signal ended it.
    int Wait();
    // Sends SIGKILL and reaps the process.
    void Kill();

private:
    int pid_ = -1;
};

// Runs a program to its end and returns its exit code (128 + signal when killed).
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {});

// The end of a program run with its output kept.
struct ProgramOutput {
    int status = -1;  // as RunProgram answers
    std::string out;  // all it wrote to standard output
    std::string err;  // all it wrote to standard error
};

// Runs a program to its end, its standard output and error going to files that are read
// back and removed.
ProgramOutput RunProgramWithOutput(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env = {});

}  // namespace testsupport
