/*
 * Makes real groups and accounts by running the system's account tools and runs programs under
 * them through setpriv. A constructor creates the entry and the destructor deletes it; in between,
 * ids are looked up by name in the system's databases. An account must be destroyed before the
 * group that is its primary one, because groupdel refuses to remove such a group, so tests declare
 * the group first.
 */
#include "support/TestAccounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

// Short enough for every account tool (at most 32 characters), unique per process and call.
std::string UniqueName(const std::string& tag) {
    // Groups and accounts share this counter, so tags that are equal after the cut to 8 characters
    // still give different names. Tag "supervisors" in process 1234 gives "tbtsuperviso1234x0" on
    // the first call.
    static std::atomic<int> counter{0};
    return "tbt" + tag.substr(0, 8) + std::to_string(getpid()) + "x" + std::to_string(counter++);
}

// Runs an account tool; tries again for a while when it fails, since tests running at the same
// time (and other programs) hold the account files' lock in turn.
int RunTool(const std::string& tool, const std::vector<std::string>& args) {
    std::string path;
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"})
        if (path.empty() && std::filesystem::exists(folder + tool)) path = folder + tool;
    // A missing tool fails at once, as waiting would not make it appear.
    if (path.empty()) return -1;
    // Other programs on the machine may hold the lock for a while too: a minute in all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = -1;
    for (;;) {
        status = RunProgram(path, args);
        // The deadline is checked after a run, so the tool runs at least once, and the last run's
        // status is returned.
        if (status == 0 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
}

}  // namespace

bool CanUseTestAccounts() {
    return geteuid() == 0 && std::filesystem::exists("/usr/sbin/useradd") &&
           std::filesystem::exists("/usr/bin/setpriv");
}

TestGroup::TestGroup(const std::string& tag) : name_(UniqueName(tag)) {
    // When this throws, the destructor does not run, so no groupdel follows for a group that was
    // not made.
    if (RunTool("groupadd", {"--system", name_}) != 0) throw std::runtime_error("groupadd " + name_ + " failed");
}

TestGroup::~TestGroup() { RunTool("groupdel", {name_}); }

gid_t TestGroup::gid() const {
    const group* entry = getgrnam(name_.c_str());
    if (entry == nullptr) throw std::runtime_error("no group " + name_);
    // getgrnam answers a pointer to storage that later lookups may overwrite, so only the number
    // is kept.
    return entry->gr_gid;
}

TestAccount::TestAccount(const std::string& tag, const TestGroup* primary,
                         const std::vector<const TestGroup*>& supplementary)
    : name_(UniqueName(tag)) {
    std::vector<std::string> args{"--system", "--no-create-home", "--shell", "/usr/sbin/nologin"};
    if (primary != nullptr) {
        args.insert(args.end(), {"--gid", primary->name()});
    } else {
        // Keeps useradd from also making a group named after the account, which nothing here would
        // delete.
        args.push_back("--no-user-group");
    }
    std::string groups;
    // Joins the names with commas, the form that --groups takes: "a", then "a,b".
    for (const TestGroup* group : supplementary) groups += (groups.empty() ? "" : ",") + group->name();
    if (!groups.empty()) args.insert(args.end(), {"--groups", groups});
    args.push_back(name_);
    if (RunTool("useradd", args) != 0) throw std::runtime_error("useradd " + name_ + " failed");
}

TestAccount::~TestAccount() { RunTool("userdel", {name_}); }

uid_t TestAccount::uid() const {
    const passwd* entry = getpwnam(name_.c_str());
    if (entry == nullptr) throw std::runtime_error("no account " + name_);
    return entry->pw_uid;
}

std::vector<std::string> TestAccount::AsThisAccount(const std::string& program,
                                                    const std::vector<std::string>& args) const {
    const passwd* entry = getpwnam(name_.c_str());
    if (entry == nullptr) throw std::runtime_error("no account " + name_);
    // The ids go as numbers, and --init-groups loads the account's supplementary groups from the
    // group database. The "--" ends setpriv's own options, so arguments of the program that start
    // with a dash reach it unchanged.
    std::vector<std::string> wrapped{
        "--reuid", std::to_string(entry->pw_uid), "--regid", std::to_string(entry->pw_gid), "--init-groups", "--",
        program};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return wrapped;
}

int TestAccount::Run(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) const {
    return RunProgram("/usr/bin/setpriv", AsThisAccount(program, args), env);
}

ProgramOutput TestAccount::RunWithOutput(const std::string& program, const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env) const {
    return RunProgramWithOutput("/usr/bin/setpriv", AsThisAccount(program, args), env);
}

}  // namespace testsupport
