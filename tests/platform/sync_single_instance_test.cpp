// The single-instance mutex: its lock-file name and mode, and its guarantees between real
// processes (one creator among simultaneous starters, release on SIGKILL, openers keep it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/SingleInstanceMutex.h"
#include "platform/posix/LockFileName.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using platform::MutexOpenResult;
using platform::SingleInstanceMutex;

const std::wstring kMutexName = L"{uz08zoc8267550-xwfk89w6412049Dhapttbmc-IBUCL}";
const std::string kMutexNameUtf8 = "{uz08zoc8267550-xwfk89w6412049Dhapttbmc-IBUCL}";

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(SingleInstanceMutexName, MapsToOneSafeFileNameInTheFolder) {
    const struct {
        std::wstring name;
        std::string file;
    } cases[] = {
        {kMutexName, "%7Buz08zoc8267550-xwfk89w6412049Dhapttbmc-IBUCL%7D.lock"},
        {L"a/b", "a%2Fb.lock"},
        {L"..", "...lock"},
        {L"Global\\x y", "Global%5Cx%20y.lock"},
        {L"%7B", "%257B.lock"},  // differs from "{"
        {L"\u00e9\u4e2d", "%E9%u004E2D.lock"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::posix::LockFileName(c.name), c.file);
}

TEST(SingleInstanceMutex, HoldersInOneProcessSeeEachOtherAndKeepItAlive) {
    testsupport::TempDir dir;
    const std::wstring folder = Wide(dir.str());
    auto first = std::make_unique<SingleInstanceMutex>();
    EXPECT_EQ(first->Create(kMutexName, folder), MutexOpenResult::Created);
    EXPECT_TRUE(first->IsHeld());
    EXPECT_EQ(first->Create(kMutexName, folder), MutexOpenResult::Failed) << "an object holds one mutex";

    SingleInstanceMutex other;
    EXPECT_EQ(other.Create(L"another name", folder), MutexOpenResult::Created);

    auto second = std::make_unique<SingleInstanceMutex>();
    EXPECT_EQ(second->Create(kMutexName, folder), MutexOpenResult::AlreadyExisted);
    first.reset();
    SingleInstanceMutex third;
    EXPECT_EQ(third.Create(kMutexName, folder), MutexOpenResult::AlreadyExisted) << "the opener keeps it";
    second.reset();
    EXPECT_EQ(third.Create(kMutexName, folder), MutexOpenResult::Failed);
}

// A holder that lets go before it ends: the next creator makes the mutex afresh, and the object
// may hold it again.
TEST(SingleInstanceMutex, ReleaseLetsGoBeforeTheObjectEnds) {
    testsupport::TempDir dir;
    const std::wstring folder = Wide(dir.str());
    SingleInstanceMutex holder;
    ASSERT_EQ(holder.Create(kMutexName, folder), MutexOpenResult::Created);
    holder.Release();
    EXPECT_FALSE(holder.IsHeld());
    EXPECT_EQ(SingleInstanceMutex::Probe(kMutexName, folder), platform::MutexProbeResult::Free);
    SingleInstanceMutex next;
    EXPECT_EQ(next.Create(kMutexName, folder), MutexOpenResult::Created);
    EXPECT_EQ(holder.Create(kMutexName, folder), MutexOpenResult::AlreadyExisted);
    holder.Release();
    holder.Release();  // holding none: nothing happens
    EXPECT_TRUE(next.IsHeld());
}

// A look without taking: it sees any holder, and neither creates the lock file nor holds it.
TEST(SingleInstanceMutex, ProbeSeesHoldersWithoutTakingTheMutex) {
    testsupport::TempDir dir;
    const std::wstring folder = Wide(dir.str());
    const std::string lockFile = dir.str() + "/" + platform::posix::LockFileName(kMutexName);
    EXPECT_EQ(SingleInstanceMutex::Probe(kMutexName, folder), platform::MutexProbeResult::Free);
    EXPECT_EQ(access(lockFile.c_str(), F_OK), -1) << "the probe made the lock file";
    {
        SingleInstanceMutex holder;
        ASSERT_EQ(holder.Create(kMutexName, folder), MutexOpenResult::Created);
        EXPECT_EQ(SingleInstanceMutex::Probe(kMutexName, folder), platform::MutexProbeResult::Held);
        EXPECT_EQ(SingleInstanceMutex::Probe(L"another name", folder), platform::MutexProbeResult::Free);
    }
    EXPECT_EQ(SingleInstanceMutex::Probe(kMutexName, folder), platform::MutexProbeResult::Free);
    // After a probe the mutex is still free to be created.
    SingleInstanceMutex next;
    EXPECT_EQ(next.Create(kMutexName, folder), MutexOpenResult::Created);
    EXPECT_EQ(SingleInstanceMutex::Probe(L"", folder), platform::MutexProbeResult::Unknown);
}

TEST(SingleInstanceMutex, RefusesAnEmptyNameAndAMissingFolder) {
    testsupport::TempDir dir;
    SingleInstanceMutex empty;
    EXPECT_EQ(empty.Create(L"", Wide(dir.str())), MutexOpenResult::Failed);
    EXPECT_FALSE(empty.IsHeld());
    SingleInstanceMutex missing;
    EXPECT_EQ(missing.Create(kMutexName, Wide(dir.str() + "/absent")), MutexOpenResult::Failed);
    EXPECT_FALSE(missing.IsHeld());
}

// Like the store, the lock file is open to its owner and group only: anybody who can open it
// can hold the mutex, and so stop the uploads of every instance.
TEST(SingleInstanceMutex, LockFileIsForOwnerAndGroupOnlyWhateverTheUmask) {
    const struct {
        const char* name;
        mode_t umask;
        int existingMode;  // -1: no file yet
    } cases[] = {
        {"narrow umask", 077, -1},
        {"no umask", 0, -1},
        {"own file open to everyone", 022, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const auto file = dir.path() / "%7Buz08zoc8267550-xwfk89w6412049Dhapttbmc-IBUCL%7D.lock";
        if (c.existingMode >= 0) {
            testsupport::WriteFileBytes(file, "");
            ASSERT_EQ(chmod(file.c_str(), static_cast<mode_t>(c.existingMode)), 0);
        }
        const mode_t oldMask = umask(c.umask);
        SingleInstanceMutex mutex;
        const auto result = mutex.Create(kMutexName, Wide(dir.str()) + L"/");
        umask(oldMask);
        EXPECT_EQ(result, MutexOpenResult::Created);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0660u);
    }
}

// One run of the helper process: it creates the mutex when sent a byte, prints the outcome,
// and holds the mutex until its stdin closes.
class Child {
public:
    explicit Child(const std::string& folder) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = {SYNC_MUTEX_CHILD, folder, kMutexNameUtf8};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) {
            Release();
            kill(pid_, SIGKILL);
            Wait();
        }
        if (fromChild_ >= 0) close(fromChild_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    void Go() { EXPECT_EQ(write(toChild_, "g", 1), 1); }
    // "created", "existed" or "failed"; empty when the child died first.
    // Waits at most a generous minute for the line.
    std::string Outcome() {
        std::string line;
        char c;
        pollfd ready{fromChild_, POLLIN, 0};
        while (poll(&ready, 1, 60000) == 1 && read(fromChild_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Closes stdin: the child ends normally.
    void Release() {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
    }
    void Kill() { kill(pid_, SIGKILL); }
    // The exit status as waitpid reports it; a child that does not end within a minute is killed.
    int Wait() {
        int status = 0;
        if (pid_ > 0) status = testsupport::ReapWithin(pid_, std::chrono::seconds(60));
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

std::string StartHolder(Child& child) {
    child.Go();
    return child.Outcome();
}

TEST(SingleInstanceMutexProcesses, OfSeveralStartedTogetherExactlyOneCreatesIt) {
    testsupport::TempDir dir;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<Child>> children;
        for (int i = 0; i < 6; ++i) {
            children.push_back(std::make_unique<Child>(dir.str()));
            ASSERT_TRUE(children.back()->started());
        }
        for (auto& c : children) c->Go();
        int created = 0, existed = 0;
        for (auto& c : children) {
            const std::string outcome = c->Outcome();
            created += outcome == "created";
            existed += outcome == "existed";
        }
        EXPECT_EQ(created, 1);
        EXPECT_EQ(existed, 5);
        // All end normally; the next round starts with nobody holding the mutex.
        for (auto& c : children) c->Release();
        for (auto& c : children) {
            const int status = c->Wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
}

TEST(SingleInstanceMutexProcesses, AHolderKilledWithSigkillReleasesIt) {
    testsupport::TempDir dir;
    Child holder(dir.str());
    ASSERT_EQ(StartHolder(holder), "created");
    {
        Child second(dir.str());
        EXPECT_EQ(StartHolder(second), "existed");
    }
    holder.Kill();
    const int status = holder.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    Child next(dir.str());
    EXPECT_EQ(StartHolder(next), "created");
}

TEST(SingleInstanceMutexProcesses, InstancesThatFoundItKeepItAfterTheCreatorEnds) {
    testsupport::TempDir dir;
    Child creator(dir.str());
    ASSERT_EQ(StartHolder(creator), "created");
    Child opener(dir.str());
    ASSERT_EQ(StartHolder(opener), "existed");
    creator.Release();
    EXPECT_EQ(creator.Wait(), 0);
    {
        Child third(dir.str());
        EXPECT_EQ(StartHolder(third), "existed") << "the opener still holds it";
    }
    opener.Kill();
    opener.Wait();
    Child last(dir.str());
    EXPECT_EQ(StartHolder(last), "created");
}

}  // namespace
