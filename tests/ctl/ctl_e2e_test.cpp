// The built operator tool run as a real process against stores made by the built program.
#include <gtest/gtest.h>

#include <json/json.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "ctl/CtlFixture.h"
#include "files/DataFolders.h"
#include "platform/SingleInstanceMutex.h"
#include "store/zr_StatisticDB.h"
#include "support/RunFixture.h"
#include "support/TestAccounts.h"
#include "upload/HitRequest.h"

namespace {

namespace fs = std::filesystem;
using namespace ctltest;

// The commands that must leave the store as it is. Purge is not among them because it deletes hits
// and asks for confirmation, so tests call it by itself.
const std::vector<std::string> kStoreCommands{"status", "list", "export", "verify"};

// Every entry under `folder` with its bytes, owner, mode and modification time. (Not the change
// time: as root, SQLite gives a journal it opens the store's owner again, which is a no-op
// that still touches it.)
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    // A folder that does not exist gives an empty map instead of an exception, so anything later
    // created inside it shows as added. The folder itself is not an entry: the iterator yields
    // only what lies below it.
    if (!fs::exists(folder)) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        // lstat describes a symbolic link itself, not the file it points to, so replacing a file
        // by a link to an identical one still shows as a change.
        lstat(entry.path().c_str(), &st);
        std::ostringstream state;
        state << st.st_mode << ' ' << st.st_uid << ':' << st.st_gid << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec
              << '.' << st.st_mtim.tv_nsec << ' ';
        // Only regular files are read, since opening a fifo for reading would wait for a writer.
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
    // The loop above has found the removed and changed entries, so only paths new to the second
    // snapshot are left to add, and no path is listed twice.
    for (const auto& [path, state] : after)
        if (!before.count(path)) changed.push_back(path);
    return changed;
}

// Runs the tool with a standard input of the test's choosing, either no terminal at all or a
// pseudo-terminal that answers the question, because purge behaves differently on each.
class CtlTerminal : public CtlTool {
protected:
    // The tool with its standard input from /dev/null, as a script without a terminal runs it.
    testsupport::ProgramOutput CtlWithoutTerminal(const std::vector<std::string>& args) const {
        // After -c and its script, the shell takes the next argument as $0 and the others as $@.
        // The tool's path therefore comes first, and its arguments pass through quoted without
        // being split. With exec the tool replaces the shell, so the status returned is the tool's
        // own.
        std::vector<std::string> shellArgs{"-c", "exec \"$0\" \"$@\" < /dev/null", TALLYBOOKCTL_BINARY};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        std::map<std::string, std::string> env;
        for (const auto& [name, value] : Environment()) env.emplace(name, value);
        return testsupport::RunProgramWithOutput("/bin/sh", shellArgs, env);
    }
    // The tool on a terminal of its own that answers `answer`; returns its exit status and all it
    // wrote to the terminal.
    std::pair<int, std::string> CtlOnTerminal(const std::vector<std::string>& args, const std::string& answer) const {
        int terminal = -1;
        // The child gets the new terminal as its standard input, output and error, while the
        // parent holds the other end. What the tool writes to either output therefore arrives in
        // one stream.
        const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child == 0) {
            for (const auto& [name, value] : Environment()) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(TALLYBOOKCTL_BINARY)};
            // execv takes pointers to non-const characters but does not change them. The strings
            // belong to args, which outlives the call, and the null pointer added below ends the
            // list.
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(TALLYBOOKCTL_BINARY, argv.data());
            // Reached only when execv fails. _exit keeps the forked copy of the test process from
            // running exit handlers or flushing buffers it shares with the parent, and 127 is the
            // shell's status for a command that could not be run.
            _exit(127);
        }
        if (child < 0) return {-1, "forkpty failed"};
        std::string seen;
        char buffer[512];
        bool answered = false;
        // The loop ends at end of file or on an error. On Linux an error is the usual end, because
        // reading this side fails once the child has closed the terminal.
        for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
            seen.append(buffer, static_cast<size_t>(got));
            // The question may arrive split over several reads, so it is looked for in all the
            // text seen so far. The flag keeps the answer from being sent again when more output
            // follows.
            if (!answered && seen.find("[y/N] ") != std::string::npos) {
                const std::string line = answer + "\n";
                answered = write(terminal, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            }
        }
        close(terminal);
        int status = 0;
        waitpid(child, &status, 0);
        // A tool killed by a signal gives 128 plus the signal number, as in a shell: signal 9
        // gives 137. No such value can be mistaken for one of the tool's own statuses, which are 0
        // to 4.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), seen};
    }
};

TEST_F(CtlTool, UsageErrorsAndHelpOfEveryCommand) {
    // The first entry is a call with no command at all. The others are an unknown command, options
    // given to a command that does not take them, an extra operand and a misspelt option.
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"frobnicate"},
                                                                  {"status", "--json"},
                                                                  {"export", "extra"},
                                                                  {"list", "--jsn"},
                                                                  {"list", "--yes"},
                                                                  {"purge", "--json"}}) {
        // The empty part is found in any text, so these cases check the status, the single line
        // and its prefix but not the wording.
        ExpectFailure(Ctl(args), kUsage, "", args.empty() ? "(none)" : args[0]);
    }
    for (const char* command : {"status", "list", "export", "verify", "purge"}) {
        for (const auto& args : std::vector<std::vector<std::string>>{{command, "--help"}, {"help", command}}) {
            const auto result = Ctl(args);
            EXPECT_EQ(result.status, kOk) << command;
            // rfind with position 0 can only match at the start, so this asks whether the help
            // begins with the usage line of that very command.
            EXPECT_EQ(result.out.rfind(std::string("Usage: tallybookctl ") + command, 0), 0u) << result.out;
        }
    }
    const auto overview = Ctl({"--help"});
    EXPECT_EQ(overview.status, kOk);
    for (const std::string& command : kStoreCommands) EXPECT_NE(overview.out.find("  " + command), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "common")) << "help touched the data root";
}

// For status a missing store is a finding to report, so it still succeeds. The commands that need
// the store's content fail instead, and neither kind may create the folder by looking.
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
    // These settings are well formed but differ from the ones the store was written with, so the
    // settings load and it is the store that cannot be read.
    testsupport::WriteFileBytes(other,
                                "password_seed = A3E71C05-92FB-7E\n"
                                "password_key = ffeeddccbbaa99887766554433221100\n"
                                "password_iv = 0123456789ABCDEF\n");
    const auto before = Snapshot(root.dataFolder());
    for (const std::string& command : kStoreCommands)
        ExpectFailure(Ctl({command}, {{"TALLYBOOK_CONFIG", other.string()}}), kUnreadable, "other settings", command);

    // Broken settings name the setting and the file; they are a failure of their own.
    testsupport::WriteFileBytes(other, "password_seed = short\n");
    // The same store now gives kFailed instead of kUnreadable, because the fault lies in the
    // settings. The one error line has to contain the name of the setting.
    for (const std::string& command : kStoreCommands)
        ExpectFailure(Ctl({command}, {{"TALLYBOOK_CONFIG", other.string()}}), kFailed, "password_seed", command);
    // The first snapshot was taken before both rounds, so this covers the commands under the other
    // settings as well as those under the broken ones.
    EXPECT_EQ(Changed(before, Snapshot(root.dataFolder())), std::vector<std::string>{});
}

TEST_F(CtlTool, PlainStoreReadWhileTheLogIsOnAndRefusedWhenItIsOff) {
    root.EnableLog();
    StorePending(2);
    // Taken after the program's own runs, which may write the log, and before the tool's first
    // run, so that any difference later comes from the tool.
    const std::string log = root.LogText();
    const auto before = Snapshot(root.dataFolder());

    const auto list = Ctl({"list", "--json"});
    ASSERT_EQ(list.status, kOk) << list.err;
    const auto hits = ParseHitJson(list.out);
    ASSERT_EQ(hits.size(), 2u);
    // StorePending numbers its hits from 0 and Argument puts the number in both action and user.
    // Finding act0 first and u1 second shows that the hits are listed in the order they were
    // stored.
    EXPECT_EQ(hits[0].action_id, "act0");
    EXPECT_EQ(hits[1].user_id, "u1");
    const auto status = Ctl({"status"});
    EXPECT_EQ(status.status, kOk) << status.err;
    EXPECT_NE(status.out.find("log:             on"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("pending hits:    2"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("integrity:       ok"), std::string::npos) << status.out;
    EXPECT_EQ(Ctl({"verify"}).status, kOk);
    EXPECT_EQ(root.LogText(), log) << "the tool wrote the program's log";
    EXPECT_EQ(Changed(before, Snapshot(root.dataFolder())), std::vector<std::string>{});

    // Only the log switch changes here. The file that was just read without trouble must now be
    // refused, as a plain store is accepted only while the log is on.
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
        // The hits were written from the test process itself, so it gives up its shared instance
        // before the tool, another process, reads the file.
        zr_StatisticDB::ReleaseInstance();
    }
    // The store has to pass while it is intact, or the failures below would prove nothing about
    // the damage.
    ASSERT_EQ(Ctl({"verify"}).status, kOk);
    const std::string sound = testsupport::ReadFileBytes(Store());
    // The highest page spoilt is number 3, which ends at byte 16384. A shorter file would make the
    // loop below write past the end of the string.
    ASSERT_GE(sound.size(), 4u * 4096);

    // A whole page overwritten: a table page in the middle, or the first page with the header.
    const struct {
        const char* name;
        // Counted from zero: page 3 covers bytes 12288 to 16383.
        size_t page;
        // With a page in the middle spoilt the store still opens and the check finds the damage.
        // With the first page spoilt it cannot be opened as a store at all, which is a different
        // status.
        int status;
    } cases[] = {
        {"a page in the middle", 3, kDamaged},
        {"the first page", 0, kUnreadable},
    };
    for (const auto& c : cases) {
        std::string spoilt = sound;
        // The cast keeps the low eight bits, so a page starts 1, 8, 15 and so on: for byte 12288
        // the sum is 86017, whose low byte is 1. The pattern is the same in each run, so a failure
        // can be repeated.
        for (size_t i = c.page * 4096; i < (c.page + 1) * 4096; ++i) spoilt[i] = static_cast<char>(i * 7 + 1);
        testsupport::WriteFileBytes(Store(), spoilt);
        ExpectFailure(Ctl({"verify"}), c.status, "", c.name);
        ExpectFailure(Ctl({"status"}), c.status, "", c.name);
        // Neither command may try to mend the file, so the damaged bytes must still be there
        // exactly as written.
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
            // One hit, within the first 100, carries a letter outside ASCII, quotes, a backslash
            // and a tab, so that both the listing and the exported document have to escape them
            // properly.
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
    EXPECT_EQ(Changed(before, Snapshot(root.dataFolder())), std::vector<std::string>{})
        << "reading changed the data folder";

    // The listing holds every pending hit; its oldest 100 make the exported document.
    const auto hits = ParseHitJson(listed.out);
    ASSERT_EQ(hits.size(), 105u);
    EXPECT_EQ(hits[3].product_name, "d\xC3\xA9mo \"quoted\" \\ tab\t");
    // The expected document is built from the listed hits by the request code the test includes,
    // so this ties list and export together. The upload further down then ties export to what is
    // really sent.
    EXPECT_EQ(exported.out, HitRequestDocument(std::vector<HitStatis>(hits.begin(), hits.begin() + 100)));
    // 105 hits and the header make 106 line ends. A hit that broke over two lines would raise the
    // count.
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 106) << "a header and one line per hit";
    // The table is for reading, so quotes and backslash appear as they are, without JSON escapes.
    // The tab becomes a question mark, since it would upset the columns.
    EXPECT_NE(table.out.find("d\xC3\xA9mo \"quoted\" \\ tab?"), std::string::npos);

    // The reply has to be set before the run, because the hits sent leave the store only when the
    // collector accepts them.
    server.SetReply(testsupport::HttpReply::Text("success"));
    ASSERT_EQ(Run(Argument(200)), 0);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, exported.out) << "the upload sent something else than the export";

    // What is left: the five newest and the run's own hit.
    const auto rest = ParseHitJson(Ctl({"list", "--json"}).out);
    // 105 hits plus the run's own make 106, and 100 were sent, which leaves act100 to act104 and
    // act200.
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
        // Without the create flag a missing store is an error, so the child exits with 1 instead
        // of filling a new, empty file.
        if (sqlite3_open_v2(Store().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(1);
        // A one-page cache spills the transaction into the file long before it ends.
        sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN;", nullptr, nullptr, nullptr);
        // Each value is 200 random bytes written as 400 hex digits, so 500 rows come to about
        // 200,000 characters. That is far more than one page of cache can hold, and SQLite has to
        // write pages to the file before any commit.
        for (int i = 0; i < 500; ++i)
            sqlite3_exec(db, "insert into StatisOperationTable(product_name) values(hex(randomblob(200)));", nullptr,
                         nullptr, nullptr);
        // _exit ends the process without closing the connection, since closing it would roll the
        // transaction back and remove the journal. The process's file locks go with it, so the
        // tool meets a journal without a living writer.
        _exit(0);  // no commit, no rollback
    }
    const int status = testsupport::ReapWithin(child, std::chrono::seconds(120));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the interrupted writer failed: " << status;
    // Without the journal the checks below would run against an ordinary store and test nothing.
    ASSERT_TRUE(fs::exists(root.dataFolder() / "Zodirir_ivu.db-journal")) << "no hot journal was left";

    // Taken after the writer has died, so it holds the half-written store and its journal, both of
    // which must outlast the four commands.
    const auto before = Snapshot(root.dataFolder());
    for (const std::string& command : kStoreCommands)
        ExpectFailure(Ctl({command}), kFailed, "interrupted write", command);
    EXPECT_EQ(Changed(before, Snapshot(root.dataFolder())), std::vector<std::string>{});

    // The collector still answers busy, so this run keeps its hit. With the two committed earlier
    // that makes the three counted below.
    ASSERT_EQ(Run(Argument(2)), 0);
    const auto listed = Ctl({"list", "--json"});
    ASSERT_EQ(listed.status, kOk) << listed.err;
    EXPECT_EQ(ParseHitJson(listed.out).size(), 3u) << "the interrupted rows are gone, the committed ones stay";
}

TEST_F(CtlTool, StatusSeesAnInstanceHoldingTheLock) {
    StorePending(1);
    {
        platform::SingleInstanceMutex mutex;
        // The lock is found by its name and data folder together, so both have to be the ones the
        // program uses. The block ends before the second status call, which destroys the mutex and
        // frees the lock.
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
    testsupport::TestAccount member("mem", nullptr, Groups{&group});
    testsupport::TestAccount outsider("out", nullptr, Groups{});

    // As an installation has it: a shared data folder of the group, settings readable by it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path common = dir.path() / "common";
    // The folders are made and given their group and modes before any hit is stored, so that the
    // store is created under them.
    fs::create_directories(root.dataFolder());
    for (const fs::path& folder : {common, root.dataFolder()}) {
        ASSERT_EQ(chown(folder.c_str(), 0, group.gid()), 0);
        // The leading 2 is the set-group-ID bit: files created in the folder take the folder's
        // group, not that of the process. The remaining 770 shuts out all others.
        ASSERT_EQ(chmod(folder.c_str(), 02770), 0);
    }
    // Others may enter the common folder but not the data folder below it.
    ASSERT_EQ(chmod(common.c_str(), 02775), 0);
    ASSERT_EQ(chown(settingsPath.c_str(), 0, group.gid()), 0);
    // Owner writes, group reads, others get nothing. The outsider can thus be stopped at the
    // settings as well as at the data folder, which is why the refusal below is checked without
    // any wording.
    ASSERT_EQ(chmod(settingsPath.c_str(), 0640), 0);
    const std::string program = (dir.path() / "tallybookctl").string();
    // The accounts run a copy from the scratch folder, which the permissions set above let them
    // enter. The build folder may be closed to them.
    fs::copy_file(TALLYBOOKCTL_BINARY, program);
    StorePending(2);  // as root: the store takes the folder's group

    const auto listed = member.RunWithOutput(program, {"list", "--json"}, Environment());
    ASSERT_EQ(listed.status, kOk) << listed.err;
    EXPECT_EQ(ParseHitJson(listed.out).size(), 2u);
    EXPECT_EQ(member.RunWithOutput(program, {"verify"}, Environment()).status, kOk);

    const auto refused = outsider.RunWithOutput(program, {"list"}, Environment());
    ExpectFailure(refused, kFailed, "", "outsider");
}

// A link, a folder or a fifo at the store's name is not ours: every command leaves it alone and
// says so with the status of a failure, not of unreadable settings.
TEST_F(CtlTool, ForeignFileAtTheStoresNameIsNotOurs) {
    StorePending(1);
    const fs::path elsewhere = dir.path() / "elsewhere.db";
    // The real store is moved aside, not deleted, so that the link below leads to a store that
    // could be read. The refusal then rests on the link alone.
    fs::rename(Store(), elsewhere);
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"link", [&] { fs::create_symlink(elsewhere, Store()); }},
        {"folder", [&] { fs::create_directory(Store()); }},
        {"fifo", [&] { ASSERT_EQ(mkfifo(Store().c_str(), 0660), 0); }},
    };
    for (const auto& c : cases) {
        c.plant();
        const std::string target = testsupport::ReadFileBytes(elsewhere);
        for (const char* command : {"list", "export", "verify", "status"})
            ExpectFailure(Ctl({command}), kFailed, "is not a plain file of ours", std::string(c.name) + " " + command);
        // With --yes the command cannot fail merely for want of a confirmation, so the refusal has
        // to come from the kind of file.
        ExpectFailure(Ctl({"purge", "--yes"}), kFailed, "is not a plain file of ours", std::string(c.name) + " purge");
        EXPECT_EQ(testsupport::ReadFileBytes(elsewhere), target) << c.name;
        // Removing a link removes the link and not its target, and an empty folder is removed as
        // well, so the name is free for the next case.
        fs::remove(Store());
    }
}

TEST_F(CtlTool, StatusNamesTheSwitchThatTurnedCollectionOff) {
    const struct {
        const char* name;
        // Added after the fixture's own settings, so the rest of the file stays valid.
        std::string settingLine;
        std::map<std::string, std::string> env;
        // A part of the output that must appear. Where it ends in a line break, nothing may follow
        // it on that line; where it stops earlier, the settings path or other text follows.
        std::string shown;
        // Collection being off is no failure in itself. The status is kFailed only when the
        // settings have a fault that keeps them from being read.
        int status;
    } cases[] = {
        {"default", "", {{"-DO_NOT_TRACK", ""}}, "collection:      on\n", kOk},
        {"setting off",
         "collection = off\n",
         {{"-DO_NOT_TRACK", ""}},
         "collection:      off (setting collection = off in ",
         kOk},
        {"DO_NOT_TRACK",
         "collection = on\n",
         {{"DO_NOT_TRACK", "1"}},
         "collection:      off (DO_NOT_TRACK=1 in the environment)",
         kOk},
        {"malformed",
         "collection = maybe\n",
         {{"-DO_NOT_TRACK", ""}},
         "collection:      off (setting collection in ",
         kFailed},
        // The file cannot be read as a whole, and a line of it turns collection off.
        {"off twice",
         "collection = off\ncollection = off\n",
         {{"-DO_NOT_TRACK", ""}},
         "collection:      off (setting collection is given twice in " + settingsPath +
             ", and a line of it turns collection off)\n",
         kFailed},
        // Names are case-sensitive: collection in another case is not understood and, unless on,
        // counts as off; a misspelt name sets nothing.
        {"other case",
         "Collection = off\n",
         {{"-DO_NOT_TRACK", ""}},
         "\"Collection\" is not a setting (names are case-sensitive: collection), and its value is not on)\n",
         kFailed},
        {"misspelt", "colection = off\n", {{"-DO_NOT_TRACK", ""}}, "collection:      on\n", kOk},
    };
    // Read once before the loop, so that each case adds its line to the original text and not to
    // that of the case before.
    const std::string settings = testsupport::ReadFileBytes(settingsPath);
    for (const auto& c : cases) {
        testsupport::WriteFileBytes(settingsPath, settings + c.settingLine);
        const auto status = Ctl({"status"}, c.env);
        EXPECT_EQ(status.status, c.status) << c.name << ": " << status.err;
        EXPECT_NE(status.out.find(c.shown), std::string::npos) << c.name << ": " << status.out;
        // Even with faulty settings the report is printed in full: the collection line says what
        // applies, and the settings line says what is wrong.
        if (c.status == kFailed) {
            EXPECT_NE(status.out.find("settings:        error: "), std::string::npos) << status.out;
        }
    }
}

// Every line of the settings file that the program does not understand is shown, in file order.
TEST_F(CtlTool, StatusNamesEveryLineOfTheSettingsNotUnderstood) {
    const std::string settings = testsupport::ReadFileBytes(settingsPath);
    const int lines = static_cast<int>(std::count(settings.begin(), settings.end(), '\n'));
    const auto line = [&](int after, const std::string& rest) {
        return "not understood:  line " + std::to_string(lines + after) + " of " + settingsPath + rest + "\n";
    };
    const struct {
        const char* name;
        std::string added;
        std::string shown;  // every "not understood" line, in order
        int status;
    } cases[] = {
        {"none", "collection = on\n", "", kOk},
        {"misspelt and other case", "colection = off\nStatistics_Url = http://127.0.0.1:9/x\n",
         line(1, ": \"colection\" is not a setting") +
             line(2, ": \"Statistics_Url\" is not a setting (names are case-sensitive: statistics_url)"),
         kOk},
        {"not name = value", "collection off\n", line(1, " is not a \"name = value\" line"), kFailed},
    };
    for (const auto& c : cases) {
        testsupport::WriteFileBytes(settingsPath, settings + c.added);
        const auto status = Ctl({"status"}, {{"-DO_NOT_TRACK", ""}});
        EXPECT_EQ(status.status, c.status) << c.name << ": " << status.err;
        std::string shown;
        std::istringstream out(status.out);
        // Collects only the lines of this kind and compares them as one text, so a line missing,
        // one too many or two in the wrong order all fail.
        for (std::string text; std::getline(out, text);)
            if (text.rfind("not understood:", 0) == 0) shown += text + "\n";
        EXPECT_EQ(shown, c.shown) << c.name << ": " << status.out;
    }
}

TEST_F(CtlTool, SettingsThatCannotBeReadShowNoUrl) {
    // The path names a file that is never made. Ctl adds the fixture's environment only for names
    // the caller has not given, so this path wins over the fixture's own.
    const auto status = Ctl({"status"}, {{"TALLYBOOK_CONFIG", (dir.path() / "absent.conf").string()}});
    EXPECT_EQ(status.status, kFailed);
    EXPECT_NE(status.out.find("statistics URL:  unknown (the settings could not be read)"), std::string::npos)
        << status.out;
    // The search covers the whole output, so a built-in address shown in place of the unreadable
    // one would also be caught.
    EXPECT_EQ(status.out.find("http"), std::string::npos) << "a URL was shown: " << status.out;
}

// Without --yes the tool asks a terminal, and refuses a script.
TEST_F(CtlTerminal, PurgeAsksATerminalAndRefusesAScript) {
    StorePending(2);
    const auto before = Snapshot(root.dataFolder());
    // Refusing for want of a terminal counts as a usage error, and the message has to name the
    // option that a script needs.
    ExpectFailure(CtlWithoutTerminal({"purge"}), kUsage, "--yes", "script");
    EXPECT_EQ(Changed(before, Snapshot(root.dataFolder())), std::vector<std::string>{});

    const auto refused = CtlOnTerminal({"purge"}, "n");
    // Answering no gives kFailed, not kOk, so a caller can tell from the status that nothing was
    // deleted.
    EXPECT_EQ(refused.first, kFailed) << refused.second;
    EXPECT_NE(refused.second.find("Delete all 2 pending hits of "), std::string::npos) << refused.second;
    EXPECT_NE(refused.second.find("not confirmed"), std::string::npos) << refused.second;
    EXPECT_EQ(PendingCount(), 2);

    const auto confirmed = CtlOnTerminal({"purge"}, "y");
    EXPECT_EQ(confirmed.first, kOk) << confirmed.second;
    EXPECT_NE(confirmed.second.find("purged 2 pending hits"), std::string::npos) << confirmed.second;
    // PendingCount also checks that list succeeds, so purge has to leave behind an empty store
    // that can still be read.
    EXPECT_EQ(PendingCount(), 0);
}

}  // namespace
