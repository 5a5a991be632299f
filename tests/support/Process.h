// Test helpers for running programs as real child processes (POSIX and Windows alike).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A started child process; the destructor kills and reaps one that is still running.
// Throws std::runtime_error when the process cannot be started. No wait is without end: a child
// that outlives kChildLimit is killed, so that a hanging program fails its test instead of
// holding the whole run.
class ChildProcess {
public:
    // Starts `program` with `args`; `env` entries are added to (or, with an empty value under a
    // name starting with '-', removed from) this process's environment. On POSIX `args` become
    // argv[1..]; on Windows they are joined by single blanks into the command line's tail as
    // they are, unquoted: the raw text that a starting program hands over.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {});
    // The same with standard output and error sent to the files `outPath` and `errPath`.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& outPath, const std::string& errPath);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;

    // The longest a child may run before Wait ends it.
    static constexpr std::chrono::seconds kChildLimit{300};

    // The process id; -1 once the process was reaped.
    int pid() const;
    // Waits for the end, at most kChildLimit, then kills it; returns the exit code, or 128 +
    // signal number when a signal ended it (on Windows, 128 + 9 after Kill).
    int Wait();
    // Waits at most `limit`: the exit code as Wait answers it, or nothing while it still runs.
    std::optional<int> WaitFor(std::chrono::milliseconds limit);
    // Ends the process at once (SIGKILL, or TerminateProcess) and reaps it.
    void Kill();

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

#ifndef _WIN32
// Waits for the forked child `pid` at most `limit`, then kills it (SIGKILL) and reaps it; answers
// the raw wait status, or -1 when `pid` is no child of ours or did not end even when killed.
// For tests that fork by hand.
int ReapWithin(int pid, std::chrono::milliseconds limit);
#endif

// The path of the running program (a test program that starts copies of itself).
std::string CurrentProgramPath();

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
