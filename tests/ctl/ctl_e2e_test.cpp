// The built operator tool run as a real process against stores made by the built program.
#include <gtest/gtest.h>

#include <json/json.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "support/RunFixture.h"
#include "platform/SingleInstanceMutex.h"
#include "store/zr_StatisticDB.h"
#include "support/TestAccounts.h"
#include "upload/HitRequest.h"

namespace {

namespace fs = std::filesystem;

constexpr int kOk = 0, kFailed = 1, kUsage = 2, kUnreadable = 3, kDamaged = 4;
const std::vector<std::string> kStoreCommands {"status", "list", "export", "verify"};

std::string Argument(int i) { return "-start|act" + std::to_string(i) + "|C01|3f2a9c|7.2.0|demo|u" + std::to_string(i); }

// Every entry under `folder` with its bytes, owner, mode and modification time. (Not the change
// time: as root, SQLite gives a journal it opens the store's owner again, which is a no-op
// that still touches it.)
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    if (!fs::exists(folder)) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        lstat(entry.path().c_str(), &st);
        std::ostringstream state;
        state << st.st_mode << ' ' << st.st_uid << ':' << st.st_gid << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec
              << '.' << st.st_mtim.tv_nsec << ' ';
        if (S_ISREG(st.st_mode)) state << testsupport::ReadFileBytes(entry.path());
        entries[entry.path().string()] = state.str();
    }
    return entries;
}

// The entries that differ between two snapshots (added, removed or changed), for messages.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, state] : before) {
        const auto found = after.find(path);
        if (found == after.end() || found->second != state) changed.push_back(path);
    }
    for (const auto& [path, state] : after)
        if (!before.count(path)) changed.push_back(path);
    return changed;
}

// The pending hits as `list --json` shows them.
std::vector<HitStatis> ParseHitJson(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    std::vector<HitStatis> hits;
    for (const Json::Value& object : root) {
        HitStatis hit;
        hit.id = object["id"].asString();
        hit.create_time = object["create_time"].asString();
        hit.action_id = object["action_id"].asString();
        hit.number = object["number"].asString();
        hit.value = object["value"].asString();
        hit.uuid = object["uuid"].asString();
        hit.mac = object["mac"].asString();
        hit.version = object["version"].asString();
        hit.channel = object["channel"].asString();
        hit.product_name = object["product_name"].asString();
        hit.user_id = object["user_id"].asString();
        hits.push_back(hit);
    }
    return hits;
}

class CtlTool : public e2e::RunFixture {
protected:
    testsupport::ProgramOutput Ctl(const std::vector<std::string>& args,
                                   std::map<std::string, std::string> env = {}) const {
        for (const auto& [name, value] : Environment()) env.emplace(name, value);
        return testsupport::RunProgramWithOutput(TALLYBOOKCTL_BINARY, args, env);
    }
    // A failure answers with its status and exactly one line on standard error.
    void ExpectFailure(const testsupport::ProgramOutput& result, int status, const std::string& part,
                       const std::string& what) const {
        EXPECT_EQ(result.status, status) << what << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << what << ": " << result.err;
        EXPECT_EQ(result.err.rfind("tallybookctl: ", 0), 0u) << what << ": " << result.err;
        EXPECT_NE(result.err.find(part), std::string::npos) << what << ": " << result.err;
    }
    // Stores `count` hits while the collector refuses them.
    void StorePending(int count) {
        server.SetReply(testsupport::HttpReply::Text("busy", 503));
        for (int i = 0; i < count; ++i) ASSERT_EQ(Run(Argument(i)), 0);
    }
    fs::path Store() const { return root.dataFolder() / "Zodirir_ivu.db"; }
};

TEST_F(CtlTool, UsageErrorsAndHelpOfEveryCommand) {
    for (const auto& args : std::vector<std::vector<std::string>> {
             {}, {"frobnicate"}, {"status", "--json"}, {"export", "extra"}, {"list", "--jsn"}}) {
        ExpectFailure(Ctl(args), kUsage, "", args.empty() ? "(none)" : args[0]);
    }
    for (const std::string& command : kStoreCommands) {
        for (const auto& args : std::vector<std::vector<std::string>> {{command, "--help"}, {"help", command}}) {
            const auto result = Ctl(args);
            EXPECT_EQ(result.status, kOk) << command;
            EXPECT_EQ(result.out.rfind("Usage: tallybookctl " + command, 0), 0u) << result.out;
        }
    }
    const auto overview = Ctl({"--help"});
    EXPECT_EQ(overview.status, kOk);
    for (const std::string& command : kStoreCommands) EXPECT_NE(overview.out.find("  " + command), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "common")) << "help touched the data root";
}

TEST_F(CtlTool, MissingStoreIsReportedAndNothingIsCreated) {
    const auto status = Ctl({"status"});
    EXPECT_EQ(status.status, kOk) << status.err;
    EXPECT_NE(status.out.find("(missing"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("settings:        ok"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("upload running:  no"), std::string::npos) << status.out;
    for (const char* command : {"list", "export", "verify"})
        ExpectFailure(Ctl({command}), kFailed, "no store at", command);
    EXPECT_FALSE(fs::exists(dir.path() / "common")) << "the data folder was created";
}

TEST_F(CtlTool, StoreUnderOtherSettingsIsUnreadableAndLeftAlone) {
    StorePending(2);
    const fs::path other = dir.path() / "other.conf";
    testsupport::WriteFileBytes(other, "password_seed = A3E71C05-92FB-7E\n"
                                       "password_key = ffeeddccbbaa99887766554433221100\n"
                                       "password_iv = 0123456789ABCDEF\n");
    const auto before = Snapshot(root.dataFolder());
    for (const std::string& command : kStoreCommands)
        ExpectFailure(Ctl({command}, {{"TALLYBOOK_CONFIG", other.string()}}), kUnreadable, "other settings", command);

    // Broken settings name the setting and the file; they are a failure of their own.
    testsupport::WriteFileBytes(other, "password_seed = short\n");
    for (const std::string& command : kStoreCommands)
        ExpectFailure(Ctl({command}, {{"TALLYBOOK_CONFIG", other.string()}}), kFailed, "password_seed", command);
    EXPECT_EQ(Changed(before, Snapshot(root.dataFolder())), std::vector<std::string> {});
}

TEST_F(CtlTool, PlainStoreReadWhileTheLogIsOnAndRefusedWhenItIsOff) {
    root.EnableLog();
    StorePending(2);
    const std::string log = root.LogText();
    const auto before = Snapshot(root.dataFolder());

    const auto list = Ctl({"list", "--json"});
    ASSERT_EQ(list.status, kOk) << list.err;
    const auto hits = ParseHitJson(list.out);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].action_id, "act0");
    EXPECT_EQ(hits[1].user_id, "u1");
    const auto status = Ctl({"status"});
    EXPECT_EQ(status.status, kOk) << status.err;
    EXPECT_NE(status.out.find("log:             on"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("pending hits:    2"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("integrity:       ok"), std::string::npos) << status.out;
    EXPECT_EQ(Ctl({"verify"}).status, kOk);
    EXPECT_EQ(root.LogText(), log) << "the tool wrote the program's log";
    EXPECT_EQ(Changed(before, Snapshot(root.dataFolder())), std::vector<std::string> {});

    root.DisableLog();
    for (const std::string& command : kStoreCommands)
        ExpectFailure(Ctl({command}), kUnreadable, "plain store", command);
}

TEST_F(CtlTool, DamagedStoreFailsVerifyAndStatus) {
    // Enough hits for several pages, so that one in the middle can be spoilt.
    {
        for (int i = 0; i < 300; ++i) {
            HitStatis hit;
            hit.action_id = "act" + std::to_string(i);
            hit.product_name = std::string(60, 'p');
            ASSERT_TRUE(zr_StatisticDB::GetInstance()->InstallStatisOperationTable(hit));
        }
        zr_StatisticDB::ReleaseInstance();
    }
    ASSERT_EQ(Ctl({"verify"}).status, kOk);
    const std::string sound = testsupport::ReadFileBytes(Store());
    ASSERT_GE(sound.size(), 4u * 4096);

    // A whole page overwritten: a table page in the middle, or the first page with the header.
    const struct {
        const char* name;
        size_t page;
        int status;
    } cases[] = {
        {"a page in the middle", 3, kDamaged},
        {"the first page", 0, kUnreadable},
    };
    for (const auto& c : cases) {
        std::string spoilt = sound;
        for (size_t i = c.page * 4096; i < (c.page + 1) * 4096; ++i) spoilt[i] = static_cast<char>(i * 7 + 1);
        testsupport::WriteFileBytes(Store(), spoilt);
        ExpectFailure(Ctl({"verify"}), c.status, "", c.name);
        ExpectFailure(Ctl({"status"}), c.status, "", c.name);
        EXPECT_EQ(testsupport::ReadFileBytes(Store()), spoilt) << c.name;
    }
}

TEST_F(CtlTool, ExportIsExactlyTheNextUploadAndListShowsThePendingHits) {
    // 105 pending hits: the next run stores its own hit as the 106th and sends the oldest 100.
    {
        for (int i = 0; i < 105; ++i) {
            HitStatis hit;
            hit.action_id = "act" + std::to_string(i);
            hit.number = "1";
            hit.value = "1";
            hit.product_name = i == 3 ? "d\xC3\xA9mo \"quoted\" \\ tab\t" : "demo";
            hit.user_id = "u" + std::to_string(i);
            ASSERT_TRUE(zr_StatisticDB::GetInstance()->InstallStatisOperationTable(hit));
        }
        zr_StatisticDB::ReleaseInstance();
    }
    const auto before = Snapshot(root.dataFolder());
    const auto exported = Ctl({"export"});
    ASSERT_EQ(exported.status, kOk) << exported.err;
    const auto listed = Ctl({"list", "--json"});
    ASSERT_EQ(listed.status, kOk) << listed.err;
    const auto table = Ctl({"list"});
    ASSERT_EQ(table.status, kOk) << table.err;
    EXPECT_EQ(Changed(before, Snapshot(root.dataFolder())), std::vector<std::string> {}) << "reading changed the data folder";

    // The listing holds every pending hit; its oldest 100 make the exported document.
    const auto hits = ParseHitJson(listed.out);
    ASSERT_EQ(hits.size(), 105u);
    EXPECT_EQ(hits[3].product_name, "d\xC3\xA9mo \"quoted\" \\ tab\t");
    EXPECT_EQ(exported.out, HitRequestDocument(std::vector<HitStatis>(hits.begin(), hits.begin() + 100)));
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 106) << "a header and one line per hit";
    EXPECT_NE(table.out.find("d\xC3\xA9mo \"quoted\" \\ tab?"), std::string::npos);

    server.SetReply(testsupport::HttpReply::Text("success"));
    ASSERT_EQ(Run(Argument(200)), 0);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, exported.out) << "the upload sent something else than the export";

    // What is left: the five newest and the run's own hit.
    const auto rest = ParseHitJson(Ctl({"list", "--json"}).out);
    ASSERT_EQ(rest.size(), 6u);
    EXPECT_EQ(rest.front().action_id, "act100");
    EXPECT_EQ(rest.back().action_id, "act200");
}

// A writer killed in the middle of a transaction leaves a hot journal that only a writer may
// roll back: the tool says so and leaves both files alone; the program's next run mends it.
TEST_F(CtlTool, InterruptedWriteIsLeftToTheProgram) {
    root.EnableLog();  // a plain store, so that the interrupted writer can be plain SQLite
    StorePending(2);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(Store().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(1);
        // A one-page cache spills the transaction into the file long before it ends.
        sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN;", nullptr, nullptr, nullptr);
        for (int i = 0; i < 500; ++i)
            sqlite3_exec(db, "insert into StatisOperationTable(product_name) values(hex(randomblob(200)));", nullptr,
                         nullptr, nullptr);
        _exit(0);  // no commit, no rollback
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(fs::exists(root.dataFolder() / "Zodirir_ivu.db-journal")) << "no hot journal was left";

    const auto before = Snapshot(root.dataFolder());
    for (const std::string& command : kStoreCommands) ExpectFailure(Ctl({command}), kFailed, "interrupted write", command);
    EXPECT_EQ(Changed(before, Snapshot(root.dataFolder())), std::vector<std::string> {});

    ASSERT_EQ(Run(Argument(2)), 0);
    const auto listed = Ctl({"list", "--json"});
    ASSERT_EQ(listed.status, kOk) << listed.err;
    EXPECT_EQ(ParseHitJson(listed.out).size(), 3u) << "the interrupted rows are gone, the committed ones stay";
}

TEST_F(CtlTool, StatusSeesAnInstanceHoldingTheLock) {
    StorePending(1);
    {
        platform::SingleInstanceMutex mutex;
        ASSERT_EQ(mutex.Create(L"{uz08zoc8267550-xwfk89w6412049Dhapttbmc-IBUCL}", root.dataFolder().wstring()),
                  platform::MutexOpenResult::Created);
        const auto held = Ctl({"status"});
        EXPECT_NE(held.out.find("upload running:  yes"), std::string::npos) << held.out;
    }
    const auto free = Ctl({"status"});
    EXPECT_NE(free.out.find("upload running:  no"), std::string::npos) << free.out;
}

TEST_F(CtlTool, GroupMembersReadTheStoreOutsidersAreRefused) {
    if (!testsupport::CanUseTestAccounts()) GTEST_SKIP() << "needs root, useradd and setpriv to run as other accounts";
    testsupport::TestGroup group("ctl");
    using Groups = std::vector<const testsupport::TestGroup*>;
    testsupport::TestAccount member("mem", nullptr, Groups {&group});
    testsupport::TestAccount outsider("out", nullptr, Groups {});

    // As an installation has it: a shared data folder of the group, settings readable by it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path common = dir.path() / "common";
    fs::create_directories(root.dataFolder());
    for (const fs::path& folder : {common, root.dataFolder()}) {
        ASSERT_EQ(chown(folder.c_str(), 0, group.gid()), 0);
        ASSERT_EQ(chmod(folder.c_str(), 02770), 0);
    }
    ASSERT_EQ(chmod(common.c_str(), 02775), 0);
    ASSERT_EQ(chown(settingsPath.c_str(), 0, group.gid()), 0);
    ASSERT_EQ(chmod(settingsPath.c_str(), 0640), 0);
    const std::string program = (dir.path() / "tallybookctl").string();
    fs::copy_file(TALLYBOOKCTL_BINARY, program);
    StorePending(2);  // as root: the store takes the folder's group

    const auto listed = member.RunWithOutput(program, {"list", "--json"}, Environment());
    ASSERT_EQ(listed.status, kOk) << listed.err;
    EXPECT_EQ(ParseHitJson(listed.out).size(), 2u);
    EXPECT_EQ(member.RunWithOutput(program, {"verify"}, Environment()).status, kOk);

    const auto refused = outsider.RunWithOutput(program, {"list"}, Environment());
    ExpectFailure(refused, kFailed, "", "outsider");
}

}  // namespace
