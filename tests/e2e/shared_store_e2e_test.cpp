// Several accounts of one group share one data folder; an account outside the group changes
// nothing. Real accounts run the built program (root only).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "support/RunFixture.h"
#include "support/TestAccounts.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockFile = "%7Buz08zoc8267550-xwfk89w6412049Dhapttbmc-IBUCL%7D.lock";

std::string Argument(const std::string& action, const std::string& user) {
    return "-start|" + action + "|C01|3f2a9c|7.2.0|demo|" + user;
}

// What a run may change about one file: its bytes, its inode's times, its owner and mode.
struct FileState {
    bool exists = false;
    std::string bytes;
    timespec modified{};
    timespec changed{};
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;

    static FileState Of(const fs::path& path) {
        FileState state;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) return state;
        state.exists = true;
        if (S_ISREG(st.st_mode)) state.bytes = testsupport::ReadFileBytes(path);
        state.modified = st.st_mtim;
        state.changed = st.st_ctim;
        state.owner = st.st_uid;
        state.group = st.st_gid;
        state.mode = st.st_mode;
        return state;
    }
    bool operator==(const FileState& o) const {
        return exists == o.exists && bytes == o.bytes && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec && owner == o.owner && group == o.group && mode == o.mode;
    }
};

// Every entry under `folder` with its state.
std::map<std::string, FileState> Snapshot(const fs::path& folder) {
    std::map<std::string, FileState> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries[entry.path().string()] = FileState::Of(entry.path());
    entries[folder.string()] = FileState::Of(folder);
    return entries;
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

gid_t GroupOf(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
}

class SharedStore : public RunFixture {
protected:
    void SetUp() override {
        if (!testsupport::CanUseTestAccounts())
            GTEST_SKIP() << "needs root, useradd and setpriv to run as other accounts";
        group = std::make_unique<testsupport::TestGroup>("grp");
        // One member by its primary group, one by its group list, one outside the group.
        using Groups = std::vector<const testsupport::TestGroup*>;
        first = std::make_unique<testsupport::TestAccount>("one", group.get(), Groups{});
        second = std::make_unique<testsupport::TestAccount>("two", nullptr, Groups{group.get()});
        outsider = std::make_unique<testsupport::TestAccount>("out", nullptr, Groups{});

        // The scratch folder is reachable by every account; so are the program and its settings,
        // so that only the data folder's own modes keep the outsider out.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(settingsPath, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
        program = (dir.path() / "tallybook").string();
        fs::copy_file(TALLYBOOK_BINARY, program);
        // The data root belongs to the group, as /var/lib is writable for the installer: group
        // members may create the data folder in it, everybody may pass through it.
        const fs::path common = dir.path() / "common";
        fs::create_directory(common);
        ASSERT_EQ(chown(common.c_str(), 0, group->gid()), 0);
        ASSERT_EQ(chmod(common.c_str(), 02775), 0);
        oldUmask = umask(022);  // a usual umask, which the program's modes must not depend on
    }

    void TearDown() override {
        if (oldUmask) umask(*oldUmask);
    }

    int RunAs(const testsupport::TestAccount& account, const std::string& argument) const {
        return account.Run(program, {argument}, Environment());
    }

    std::unique_ptr<testsupport::TestGroup> group;
    std::unique_ptr<testsupport::TestAccount> first, second, outsider;
    std::string program;
    std::optional<mode_t> oldUmask;
};

TEST_F(SharedStore, BothMembersStoreAndUploadTheOutsiderChangesNothing) {
    const fs::path data = root.dataFolder();
    server.SetReply(testsupport::HttpReply::Text("busy", 503));

    // The first member makes the data folder, the store and the lock file; the second member
    // writes the same store (its journal is created in the folder).
    ASSERT_EQ(RunAs(*first, Argument("11", first->name())), 0);
    ASSERT_EQ(RunAs(*second, Argument("12", second->name())), 0);
    for (const fs::path& folder : {data, root.logFolder()}) {
        EXPECT_EQ(ModeOf(folder), 02770u) << folder;
        EXPECT_EQ(GroupOf(folder), group->gid()) << folder;
    }
    for (const fs::path& file : {data / "Zodirir_ivu.db", data / kLockFile}) {
        EXPECT_EQ(ModeOf(file), 0660u) << file;
        EXPECT_EQ(GroupOf(file), group->gid()) << file;
    }
    EXPECT_FALSE(fs::exists(data / "Zodirir_ivu.db-journal"));

    // The outsider's run ends normally and leaves every file of the folder as it was.
    const auto before = Snapshot(data);
    const size_t requestsBefore = server.Requests().size();
    EXPECT_EQ(RunAs(*outsider, Argument("13", outsider->name())), 0);
    EXPECT_TRUE(before == Snapshot(data)) << "the outsider changed the data folder";
    EXPECT_EQ(server.Requests().size(), requestsBefore) << "the outsider uploaded";

    std::vector<std::string> storedUsers;
    for (const HitStatis& hit : StoredHits()) storedUsers.push_back(hit.user_id);
    EXPECT_EQ(storedUsers, (std::vector<std::string>{first->name(), second->name()}));

    // Accepted now: one run of the second member sends all three hits and deletes them.
    server.SetReply(testsupport::HttpReply::Text("success"));
    ASSERT_EQ(RunAs(*second, Argument("14", second->name())), 0);
    const auto lines = UploadedLines();
    ASSERT_GE(lines.size(), 3u);
    std::vector<std::string> lastUsers;
    for (auto it = lines.end() - 3; it != lines.end(); ++it) lastUsers.push_back(LineFields(*it).at(8));
    EXPECT_EQ(lastUsers, (std::vector<std::string>{first->name(), second->name(), second->name()}));
    EXPECT_TRUE(StoredHits().empty());
}

TEST_F(SharedStore, MembersWriteOneLogAndOnePlainStoreWhileTheLogIsOn) {
    // A refused argument stores nothing but makes the data and log folders, as the first member.
    ASSERT_EQ(RunAs(*first, "refused"), 0);
    ASSERT_TRUE(fs::is_directory(root.logFolder()));
    EXPECT_FALSE(fs::exists(root.dataFolder() / "Zodirir_ivu.db"));
    root.EnableLog();

    server.SetReply(testsupport::HttpReply::Text("busy", 503));
    ASSERT_EQ(RunAs(*second, Argument("21", second->name())), 0);
    ASSERT_EQ(RunAs(*first, Argument("22", first->name())), 0);
    EXPECT_EQ(ModeOf(root.logFolder() / "Tallybook.txt"), 0660u);
    EXPECT_EQ(GroupOf(root.logFolder() / "Tallybook.txt"), group->gid());

    // Both runs logged into the one file the second member created.
    const auto messages = LogMessages();
    for (const std::string& argument : {Argument("21", second->name()), Argument("22", first->name())}) {
        const bool logged = std::any_of(messages.begin(), messages.end(),
                                        [&](const std::string& m) { return m.find(argument) != std::string::npos; });
        EXPECT_TRUE(logged) << argument;
    }
    std::vector<std::string> storedUsers;
    for (const HitStatis& hit : StoredHits()) storedUsers.push_back(hit.user_id);
    EXPECT_EQ(storedUsers, (std::vector<std::string>{second->name(), first->name()}));

    // The outsider neither logs nor stores.
    const auto before = Snapshot(root.dataFolder());
    EXPECT_EQ(RunAs(*outsider, Argument("23", outsider->name())), 0);
    EXPECT_TRUE(before == Snapshot(root.dataFolder()));
}

}  // namespace
}  // namespace e2e
