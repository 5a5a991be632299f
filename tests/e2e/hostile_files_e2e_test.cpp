// Objects planted at the program's own file names, a lock file held by another process, and a
// system without the digest and cipher: every run is a real process of the built program, exits
// 0, touches no file outside its data folder, and neither loses nor duplicates a stored hit. The
// planted objects are one table for both systems: each case runs through this build and through
// the Windows build under Wine (see BothSystems.h).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "e2e/BothSystems.h"
#include "files/DataFolders.h"
#include "platform/SingleInstanceMutex.h"
#include "platform/posix/LockFileName.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Argument(const std::string& user) { return "-start|17|C01|3f2a9c|7.2.0|demo|" + user; }

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Every entry below `folder`: its kind, mode, size, modification time and bytes. Equal snapshots
// mean nothing there was created, removed, written or re-moded.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        lstat(entry.path().c_str(), &st);
        std::string state = std::to_string(st.st_mode);
        state.append("/").append(std::to_string(st.st_size)).append("/");
        state.append(std::to_string(st.st_mtim.tv_sec)).append(".").append(std::to_string(st.st_mtim.tv_nsec));
        if (S_ISREG(st.st_mode)) state.append("/").append(testsupport::ReadFileBytes(entry.path()));
        entries[entry.path().string()] = state;
    }
    return entries;
}

enum class Name { Log, Store, Journal, Lock, StoreLock };
enum class Kind { LinkToSentinel, DanglingLink, HardLink, Folder, Fifo, Device };

struct PlantCase {
    Name name;
    Kind kind;
};

std::string CaseName(const testing::TestParamInfo<std::tuple<PlantCase, System>>& info) {
    static const char* names[] = {"Log", "Store", "Journal", "Lock", "StoreLock"};
    static const char* kinds[] = {"LinkToSentinel", "DanglingLink", "HardLink", "Folder", "Fifo", "Device"};
    const PlantCase& c = std::get<0>(info.param);
    return std::string(names[static_cast<int>(c.name)]) + kinds[static_cast<int>(c.kind)] + "_" +
           SystemName(std::get<1>(info.param));
}

class Planted : public BothSystemsFixture {
protected:
    Planted() {
        fs::create_directories(outside);
        testsupport::WriteFileBytes(sentinel, "a file of somebody else\n");
        fs::permissions(sentinel, fs::perms::owner_read | fs::perms::owner_write);
        root.EnableLog();
    }

    fs::path PathOf(Name name) const {
        switch (name) {
            case Name::Log: return root.logFolder() / "Tallybook.txt";
            case Name::Store: return root.dataFolder() / "Zodirir_ivu.db";
            case Name::Journal: return root.dataFolder() / "Zodirir_ivu.db-journal";
            case Name::StoreLock: return root.dataFolder() / "Zodirir_ivu.db-lock";
            case Name::Lock: break;
        }
        return root.dataFolder() / platform::posix_detail::LockFileName(kSingleInstanceMutexName);
    }

    // Puts the object at `at`; false when this account cannot make it.
    bool Plant(Kind kind, const fs::path& at) const {
        switch (kind) {
            case Kind::LinkToSentinel: return symlink(sentinel.c_str(), at.c_str()) == 0;
            case Kind::DanglingLink: return symlink((outside / "made-by-the-run").c_str(), at.c_str()) == 0;
            case Kind::HardLink: return link(sentinel.c_str(), at.c_str()) == 0;
            case Kind::Folder: return mkdir(at.c_str(), 0777) == 0;
            case Kind::Fifo: return mkfifo(at.c_str(), 0666) == 0;
            case Kind::Device: return mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // like /dev/null
        }
        return false;
    }

    // Each hit line uploaded at most once, and the users of the uploaded hits.
    std::multiset<std::string> UploadedUsers() const {
        std::multiset<std::string> users;
        for (const std::string& line : UploadedLines()) users.insert(LineFields(line).back());
        return users;
    }

    fs::path outside = dir.path() / "outside";
    fs::path sentinel = outside / "sentinel.txt";
};

class PlantedObject : public Planted, public testing::WithParamInterface<std::tuple<PlantCase, System>> {};

TEST_P(PlantedObject, IsNeitherFollowedNorChanged) {
    const auto& [c, system] = GetParam();
    RequireSystem(system);
    if (IsSkipped()) return;
    if (system == System::Windows && c.name == Name::Lock)
        GTEST_SKIP() << "the Windows program keeps its single instance with a named mutex, not a lock file";
    // The log's opened file is checked by its final path, which sees through a Unix link under
    // Wine too; the store's and the journal's names are checked for reparse points, which Wine
    // does not make of a Unix link.
    if (system == System::Windows && (c.kind == Kind::LinkToSentinel || c.kind == Kind::DanglingLink) &&
        (c.name == Name::Store || c.name == Name::Journal || c.name == Name::StoreLock))
        GTEST_SKIP() << "Wine shows a Unix symbolic link as the file it names, not as a reparse point "
                        "(see docs/windows-checklist.md)";
    const fs::path at = PathOf(c.name);
    if (!Plant(c.kind, at)) GTEST_SKIP() << "cannot plant this object here (device nodes need root)";
    const auto before = Snapshot(outside);

    ASSERT_EQ(RunOn(system, Argument("first")), 0);
    EXPECT_EQ(Snapshot(outside), before) << "a file outside the data folder was touched";
    EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << "the planted object was removed";
    // The log is read only where it is not the planted object (a fifo there would never end).
    const auto log = c.name == Name::Log ? std::vector<std::string>{} : LogMessages();
    switch (c.name) {
        case Name::Log:  // not written; the run goes on and uploads
            EXPECT_EQ(UploadedUsers(), (std::multiset<std::string>{"first"}));
            break;
        case Name::Store:
        case Name::Journal:  // nothing stored anywhere, so nothing to upload
            EXPECT_TRUE(Contains(log, "Open DB refused: ["));
            EXPECT_TRUE(UploadedUsers().empty());
            break;
        case Name::Lock:  // stored, but another instance may be running: no upload
            EXPECT_TRUE(Contains(log, "Single-instance lock file refused"));
            EXPECT_TRUE(UploadedUsers().empty());
            break;
        case Name::StoreLock:  // the writes meet the database's own locking; the run is as usual
            EXPECT_TRUE(Contains(log, "Store lock file refused: not a plain file of ours"));
            EXPECT_EQ(UploadedUsers(), (std::multiset<std::string>{"first"}));
            break;
    }

    // Once the object is gone, the next run works normally and nothing is delivered twice.
    fs::remove_all(at);
    ASSERT_EQ(RunOn(system, Argument("second")), 0);
    std::multiset<std::string> expected{"second"};
    if (c.name == Name::Log || c.name == Name::Lock || c.name == Name::StoreLock) expected.insert("first");
    EXPECT_EQ(UploadedUsers(), expected) << testing::PrintToString(LogMessages());
    EXPECT_TRUE(StoredHits().empty());
    EXPECT_EQ(Snapshot(outside), before);
}

std::vector<PlantCase> AllCases() {
    std::vector<PlantCase> cases;
    for (Name name : {Name::Log, Name::Store, Name::Journal, Name::Lock, Name::StoreLock})
        for (Kind kind :
             {Kind::LinkToSentinel, Kind::DanglingLink, Kind::HardLink, Kind::Folder, Kind::Fifo, Kind::Device})
            cases.push_back({name, kind});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AtOurNames, PlantedObject,
                         testing::Combine(testing::ValuesIn(AllCases()), testing::Values(System::Linux, System::Windows)),
                         CaseName);

class LogFolderLink : public Planted, public testing::WithParamInterface<System> {
protected:
    // Replaces the log folder by a link to `elsewhere`, a folder outside holding the marker.
    void LinkLogFolderTo(const fs::path& elsewhere) const {
        fs::create_directories(elsewhere);
        testsupport::WriteFileBytes(elsewhere / "log.lib", "");
        fs::remove_all(root.logFolder());
        fs::create_directory_symlink(elsewhere, root.dataFolder() / "Log");
    }
};

TEST_P(LogFolderLink, IsNotWrittenThrough) {
    const System system = GetParam();
    RequireSystem(system);
    if (IsSkipped()) return;
    const fs::path elsewhere = outside / "logs";
    LinkLogFolderTo(elsewhere);
    testsupport::WriteFileBytes(elsewhere / "Tallybook.txt", "somebody else's log\n");
    const auto before = Snapshot(outside);

    ASSERT_EQ(RunOn(system, Argument("first")), 0);
    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_EQ(UploadedUsers(), (std::multiset<std::string>{"first"}));
    EXPECT_TRUE(fs::is_symlink(root.dataFolder() / "Log"));
}

// Without a log there, none is made through the link either: not even an empty file, created
// and only then found to be somebody else's.
TEST_P(LogFolderLink, CreatesNoLogThrough) {
    const System system = GetParam();
    RequireSystem(system);
    if (IsSkipped()) return;
    const fs::path elsewhere = outside / "logs";
    LinkLogFolderTo(elsewhere);
    const auto before = Snapshot(outside);

    ASSERT_EQ(RunOn(system, Argument("first")), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / "Tallybook.txt")));
    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_EQ(UploadedUsers(), (std::multiset<std::string>{"first"}));
}

INSTANTIATE_TEST_SUITE_P(InPlaceOfLog, LogFolderLink, testing::Values(System::Linux, System::Windows),
                         [](const auto& info) { return SystemName(info.param); });

// A real second account of the data folder's group plants links at the store's and the lock's
// names; the account and its group are removed again whatever the test's outcome.
class GroupAccount {
public:
    GroupAccount() : name_("tbplant" + std::to_string(getpid())) {
        ok_ = Shell("groupadd " + name_) && Shell("useradd -M -N -g " + name_ + " -s /usr/sbin/nologin " + name_);
    }
    ~GroupAccount() {
        Shell("userdel " + name_ + " >/dev/null 2>&1");
        Shell("groupdel " + name_ + " >/dev/null 2>&1");
    }
    GroupAccount(const GroupAccount&) = delete;
    GroupAccount& operator=(const GroupAccount&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }
    // Runs `command` as this account.
    bool As(const std::string& command) const { return Shell("runuser -u " + name_ + " -- " + command); }

    static bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

private:
    std::string name_;
    bool ok_ = false;
};

std::string Quoted(const fs::path& path) {
    std::string quoted(1, '\'');
    quoted.append(path.string()).push_back('\'');
    return quoted;
}

TEST_F(Planted, ObjectsPlantedByAnotherAccountOfTheGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "creating an account needs root";
    GroupAccount planter;
    ASSERT_TRUE(planter.ok()) << "groupadd/useradd failed";
    // The data folder as a shared installation has it: the group may create entries there.
    for (const fs::path& folder : {dir.path(), dir.path() / "common"}) chmod(folder.c_str(), 0755);
    ASSERT_TRUE(GroupAccount::Shell("chgrp " + planter.name() + " " + Quoted(root.dataFolder()) + " && chmod 2770 " +
                                    Quoted(root.dataFolder())));
    const auto before = Snapshot(outside);
    ASSERT_TRUE(planter.As("ln -s " + Quoted(sentinel) + " " + Quoted(PathOf(Name::Store))));
    ASSERT_TRUE(planter.As("ln -s " + Quoted(sentinel) + " " + Quoted(PathOf(Name::Lock))));

    ASSERT_EQ(Run(Argument("first")), 0);
    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_TRUE(UploadedUsers().empty());
    const auto log = LogMessages();
    EXPECT_TRUE(Contains(log, "Open DB refused: ["));
    EXPECT_TRUE(Contains(log, "Single-instance lock file refused"));
    EXPECT_TRUE(fs::is_symlink(PathOf(Name::Store)));
}

// The lock file held by another process in each of the ways the system offers.
enum class Hold { PosixLock, OfdLock, Flock };

class HeldLock : public Planted, public testing::WithParamInterface<Hold> {};

TEST_P(HeldLock, CannotHoldARunPastItsBound) {
    root.DisableLog();
    ASSERT_EQ(Run(Argument("first")), 0);  // makes the lock file
    const fs::path lockPath = PathOf(Name::Lock);
    ASSERT_TRUE(fs::is_regular_file(lockPath));

    const int fd = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    switch (GetParam()) {
        case Hold::PosixLock: ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0); break;
        case Hold::OfdLock: ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0); break;
        case Hold::Flock: ASSERT_EQ(flock(fd, LOCK_EX), 0); break;
    }

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(Argument("second")), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(20)) << "the run waited for the holder";
    if (GetParam() == Hold::Flock) {
        // flock and record locks do not meet on Linux: the run had the mutex and uploaded.
        EXPECT_EQ(UploadedUsers(), (std::multiset<std::string>{"first", "second"}));
    } else {
        EXPECT_EQ(UploadedUsers(), (std::multiset<std::string>{"first"}));
    }
    close(fd);

    ASSERT_EQ(Run(Argument("third")), 0);
    EXPECT_EQ(UploadedUsers(), (std::multiset<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(StoredHits().empty());
}

std::string HoldName(const testing::TestParamInfo<Hold>& info) {
    static const char* names[] = {"PosixLock", "OfdLock", "Flock"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(ByAnotherProcess, HeldLock, testing::Values(Hold::PosixLock, Hold::OfdLock, Hold::Flock),
                         HoldName);

// Without MD5 and AES (the program built over a cryptography that offers neither) a run still
// ends normally.
class NoCrypto : public Planted {
protected:
    int RunWithoutCrypto(const std::string& user) const {
        return testsupport::RunProgram(TALLYBOOK_WITHOUT_CRYPTO_BINARY, {Argument(user)}, Environment());
    }
};

TEST_F(NoCrypto, KeyedStoreIsNeitherCreatedNorWritten) {
    root.DisableLog();
    ASSERT_EQ(RunWithoutCrypto("first"), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.dataFolder() / "Zodirir_ivu.db")));
    EXPECT_TRUE(UploadedUsers().empty());

    // A keyed store with a pending hit (the collector refuses it) keeps it through a run without
    // cryptography, which logs why it could not open the store.
    server.SetReply(testsupport::HttpReply::Text("busy", 503));
    ASSERT_EQ(Run(Argument("second")), 0);
    const std::string stored = testsupport::ReadFileBytes(root.dataFolder() / "Zodirir_ivu.db");
    root.EnableLog();
    server.SetReply(testsupport::HttpReply::Text("success"));
    ASSERT_EQ(RunWithoutCrypto("third"), 0);
    EXPECT_TRUE(Contains(LogMessages(), "Installation settings error: the database password could not be derived"));
    EXPECT_EQ(testsupport::ReadFileBytes(root.dataFolder() / "Zodirir_ivu.db"), stored);

    root.DisableLog();
    ASSERT_EQ(Run(Argument("fourth")), 0);
    std::multiset<std::string> delivered;
    for (const auto& request : server.Requests())
        for (const std::string& line : DocumentLines(request.body)) delivered.insert(LineFields(line).back());
    // "second" was offered twice (refused, then accepted); the accepted uploads hold each once.
    EXPECT_EQ(DocumentLines(server.Requests().back().body).size(), 2u);
    EXPECT_EQ(delivered.count("third"), 0u);
    EXPECT_EQ(delivered.count("fourth"), 1u);
    EXPECT_TRUE(StoredHits().empty());
}

}  // namespace
}  // namespace e2e
