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

fs::path LogPath(const testsupport::ScopedDataRoot& root) { return root.logFolder() / "Tallybook.txt"; }
fs::path StorePath(const testsupport::ScopedDataRoot& root) { return root.dataFolder() / "Zodirir_ivu.db"; }
fs::path JournalPath(const testsupport::ScopedDataRoot& root) { return root.dataFolder() / "Zodirir_ivu.db-journal"; }
fs::path StoreLockPath(const testsupport::ScopedDataRoot& root) { return root.dataFolder() / "Zodirir_ivu.db-lock"; }
fs::path LockPath(const testsupport::ScopedDataRoot& root) {
    return root.dataFolder() / platform::posix::LockFileName(kSingleInstanceMutexName);
}

// One of the program's names, and what a run does while something foreign stands there.
struct PlantSite {
    const char* name;
    fs::path (*path)(const testsupport::ScopedDataRoot& root);
    const char* logged;        // what the log says about it; nullptr: the log is not read (it is the site)
    bool uploadedAtOnce;       // the run still uploads its hit
    bool delivered;            // the run's hit is uploaded in the end, at once or with the next run
    bool checksReparsePoints;  // on Windows the name is checked for reparse points (not its final path)
    const char* notOnWindows;  // why the Windows program cannot show it; nullptr when it can
};

const PlantSite kSites[] = {
    {"Log", LogPath, nullptr, true, true, false, nullptr},
    {"Store", StorePath, "Open DB refused: [", false, false, true, nullptr},
    {"Journal", JournalPath, "Open DB refused: [", false, false, true, nullptr},
    {"Lock", LockPath, "Single-instance lock file refused", false, true, false,
     "the Windows program keeps its single instance with a named mutex, not a lock file"},
    // The store's writes meet the database's own locking as well: the run goes on as usual.
    {"StoreLock", StoreLockPath, "Store lock file refused: not a plain file of ours", true, true, true, nullptr},
};

// Where a kind of object is planted and what it may point at.
struct PlantPlaces {
    fs::path at;
    fs::path sentinel;  // a file of somebody else's outside the data folder
    fs::path outside;   // the folder that holds it
};

// One kind of object planted at a name.
struct PlantKind {
    const char* name;
    bool (*plant)(const PlantPlaces& places);  // false when this account cannot make it
    bool unixLink;                             // a symbolic link, which Wine shows as the file it names
};

const PlantKind kKinds[] = {
    {"LinkToSentinel", [](const PlantPlaces& p) { return symlink(p.sentinel.c_str(), p.at.c_str()) == 0; }, true},
    {"DanglingLink",
     [](const PlantPlaces& p) { return symlink((p.outside / "made-by-the-run").c_str(), p.at.c_str()) == 0; }, true},
    {"HardLink", [](const PlantPlaces& p) { return link(p.sentinel.c_str(), p.at.c_str()) == 0; }, false},
    {"Folder", [](const PlantPlaces& p) { return mkdir(p.at.c_str(), 0777) == 0; }, false},
    {"Fifo", [](const PlantPlaces& p) { return mkfifo(p.at.c_str(), 0666) == 0; }, false},
    {"Device",  // like /dev/null
     [](const PlantPlaces& p) { return mknod(p.at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, false},
};

class Planted : public BothSystemsFixture {
protected:
    Planted() {
        fs::create_directories(outside);
        testsupport::WriteFileBytes(sentinel, "a file of somebody else\n");
        fs::permissions(sentinel, fs::perms::owner_read | fs::perms::owner_write);
        root.EnableLog();
    }

    // For a case only the Linux build can show: skips its Windows half, saying why.
    void OnlyOnLinux(const char* why) {
        if (!IsSkipped() && system() == System::Windows) GTEST_SKIP() << why;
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

class PlantedObject : public Planted, public testing::WithParamInterface<std::tuple<PlantSite, PlantKind>> {};

TEST_P(PlantedObject, IsNeitherFollowedNorChanged) {
    const auto& [site, kind] = GetParam();
    if (system() == System::Windows && site.notOnWindows != nullptr) GTEST_SKIP() << site.notOnWindows;
    // The log's opened file is checked by its final path, which sees through a Unix link under
    // Wine too; the store's and the journal's names are checked for reparse points, which Wine
    // does not make of a Unix link.
    if (system() == System::Windows && kind.unixLink && site.checksReparsePoints)
        GTEST_SKIP() << "Wine shows a Unix symbolic link as the file it names, not as a reparse point "
                        "(see docs/windows-checklist.md)";
    const fs::path at = site.path(root);
    if (!kind.plant({at, sentinel, outside})) GTEST_SKIP() << "cannot plant this object here (device nodes need root)";
    const auto before = Snapshot(outside);

    ASSERT_EQ(RunOn(Argument("first")), 0);
    EXPECT_EQ(Snapshot(outside), before) << "a file outside the data folder was touched";
    EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << "the planted object was removed";
    // The log is read only where it is not the planted object (a fifo there would never end).
    if (site.logged != nullptr) {
        EXPECT_TRUE(Contains(LogMessages(), site.logged));
    }
    EXPECT_EQ(UploadedUsers(),
              site.uploadedAtOnce ? std::multiset<std::string>{"first"} : std::multiset<std::string>{});

    // Once the object is gone, the next run works normally and nothing is delivered twice.
    fs::remove_all(at);
    ASSERT_EQ(RunOn(Argument("second")), 0);
    std::multiset<std::string> expected{"second"};
    if (site.delivered) expected.insert("first");
    EXPECT_EQ(UploadedUsers(), expected) << testing::PrintToString(LogMessages());
    EXPECT_TRUE(StoredHits().empty());
    EXPECT_EQ(Snapshot(outside), before);
}

INSTANTIATE_TEST_SUITE_P(AtOurNames, PlantedObject,
                         testing::Combine(testing::ValuesIn(kSites), testing::ValuesIn(kKinds)), [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

class LogFolderLink : public Planted {
protected:
    // Replaces the log folder by a link to `elsewhere`, a folder outside holding the marker.
    void LinkLogFolderTo(const fs::path& elsewhere) const {
        fs::create_directories(elsewhere);
        testsupport::WriteFileBytes(elsewhere / "log.lib", "");
        fs::remove_all(root.logFolder());
        fs::create_directory_symlink(elsewhere, root.dataFolder() / "Log");
    }
};

TEST_F(LogFolderLink, IsNotWrittenThrough) {
    const fs::path elsewhere = outside / "logs";
    LinkLogFolderTo(elsewhere);
    testsupport::WriteFileBytes(elsewhere / "Tallybook.txt", "somebody else's log\n");
    const auto before = Snapshot(outside);

    ASSERT_EQ(RunOn(Argument("first")), 0);
    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_EQ(UploadedUsers(), (std::multiset<std::string>{"first"}));
    EXPECT_TRUE(fs::is_symlink(root.dataFolder() / "Log"));
}

// Without a log there, none is made through the link either: not even an empty file, created
// and only then found to be somebody else's.
TEST_F(LogFolderLink, CreatesNoLogThrough) {
    const fs::path elsewhere = outside / "logs";
    LinkLogFolderTo(elsewhere);
    const auto before = Snapshot(outside);

    ASSERT_EQ(RunOn(Argument("first")), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / "Tallybook.txt")));
    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_EQ(UploadedUsers(), (std::multiset<std::string>{"first"}));
}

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
    OnlyOnLinux("the planting account is a POSIX one; see docs/windows-checklist.md for access lists");
    if (IsSkipped()) return;
    if (geteuid() != 0) GTEST_SKIP() << "creating an account needs root";
    GroupAccount planter;
    ASSERT_TRUE(planter.ok()) << "groupadd/useradd failed";
    // The data folder as a shared installation has it: the group may create entries there.
    for (const fs::path& folder : {dir.path(), dir.path() / "common"}) chmod(folder.c_str(), 0755);
    ASSERT_TRUE(GroupAccount::Shell("chgrp " + planter.name() + " " + Quoted(root.dataFolder()) + " && chmod 2770 " +
                                    Quoted(root.dataFolder())));
    const auto before = Snapshot(outside);
    ASSERT_TRUE(planter.As("ln -s " + Quoted(sentinel) + " " + Quoted(StorePath(root))));
    ASSERT_TRUE(planter.As("ln -s " + Quoted(sentinel) + " " + Quoted(LockPath(root))));

    ASSERT_EQ(Run(Argument("first")), 0);
    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_TRUE(UploadedUsers().empty());
    const auto log = LogMessages();
    EXPECT_TRUE(Contains(log, "Open DB refused: ["));
    EXPECT_TRUE(Contains(log, "Single-instance lock file refused"));
    EXPECT_TRUE(fs::is_symlink(StorePath(root)));
}

// The lock file held by another process in each of the ways the system offers.
enum class Hold { PosixLock, OfdLock, Flock };

class HeldLock : public Planted, public testing::WithParamInterface<Hold> {
protected:
    void SetUp() override {
        Planted::SetUp();
        OnlyOnLinux("the Windows program keeps its single instance with a named mutex, not a lock file");
    }
};

TEST_P(HeldLock, CannotHoldARunPastItsBound) {
    root.DisableLog();
    ASSERT_EQ(Run(Argument("first")), 0);  // makes the lock file
    const fs::path lockPath = LockPath(root);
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
    void SetUp() override {
        Planted::SetUp();
        OnlyOnLinux("the program over a cryptography without digest or cipher is built for Linux only");
    }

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
