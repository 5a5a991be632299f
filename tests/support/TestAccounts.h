// Real system accounts and groups for tests about file permissions (root only). Each is made
// with groupadd/useradd under a name unique to this process and removed again on destruction,
// also when the test fails; a test that cannot have them skips.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/Process.h"

namespace testsupport {

// True when this process may create accounts and run programs as them.
bool CanUseTestAccounts();

// A system group; throws std::runtime_error when it cannot be made.
class TestGroup {
public:
    explicit TestGroup(const std::string& tag);
    ~TestGroup();
    TestGroup(const TestGroup&) = delete;
    TestGroup& operator=(const TestGroup&) = delete;

    const std::string& name() const { return name_; }
    gid_t gid() const;

private:
    std::string name_;
};

// A system account without a home folder or login shell. `primary` (when given) is its
// primary group, `supplementary` its other groups; without either it has the default group
// for new accounts ("users" on Debian). Throws std::runtime_error when it cannot be made.
class TestAccount {
public:
    TestAccount(const std::string& tag, const TestGroup* primary, const std::vector<const TestGroup*>& supplementary);
    ~TestAccount();
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    const std::string& name() const { return name_; }
    uid_t uid() const;

    // Runs `program` as this account (its own uid, primary group and group list) to its end;
    // the environment as for RunProgram. Returns the exit code.
    int Run(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}) const;

    // The same, keeping what it writes.
    ProgramOutput RunWithOutput(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env = {}) const;

private:
    // setpriv's arguments that run `program` with `args` as this account.
    std::vector<std::string> AsThisAccount(const std::string& program, const std::vector<std::string>& args) const;

    std::string name_;
};

}  // namespace testsupport
