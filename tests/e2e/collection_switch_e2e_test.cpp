// The collection switch against the real program and a loopback collector: each source that can
// turn collection off, and what a run does while it is off and after it is on again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "files/CollectionSwitch.h"
#include "support/MachinePolicyEdit.h"
#include "support/RunFixture.h"

namespace {

namespace fs = std::filesystem;

// Every file under `folder` but the log, with its size, time and bytes.
std::map<std::string, std::string> FilesBesideTheLog(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename() == "Tallybook.txt") continue;
        std::string state = entry.is_directory() ? "folder" : std::to_string(entry.file_size());
        state += " " + std::to_string(entry.last_write_time().time_since_epoch().count());
        if (entry.is_regular_file()) state += " " + testsupport::ReadFileBytes(entry.path());
        files[entry.path().string()] = state;
    }
    return files;
}

struct SwitchCase {
    const char* name;
    std::optional<std::string> setting;     // the value of "collection", when the file names it
    std::optional<std::string> doNotTrack;  // DO_NOT_TRACK, when set
    std::optional<std::uint32_t> policy;    // the machine policy DisableCollection, when set
    const char* offBy;                      // a part of the log line, or null while on
    const char* moreLines = "";             // settings lines after the one of "collection"
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class CollectionSwitchTest : public e2e::RunFixture, public testing::WithParamInterface<SwitchCase> {
protected:
    // Runs the program with the case's switches (its own settings file, environment and policy).
    int RunSwitched(const SwitchCase& c, const std::string& argument) {
        const fs::path settings = dir.path() / "switched.conf";
        testsupport::WriteFileBytes(settings, testsupport::ReadFileBytes(settingsPath) +
                                                  (c.setting ? "collection = " + *c.setting + "\n" : "") + c.moreLines);
        std::map<std::string, std::string> env = Environment();
        env["TALLYBOOK_CONFIG"] = settings.string();
        if (c.doNotTrack)
            env["DO_NOT_TRACK"] = *c.doNotTrack;
        else
            env["-DO_NOT_TRACK"] = "";
        const testsupport::ScopedMachinePolicy policy(kCollectionPolicyKey, kCollectionPolicyValue, c.policy);
        return testsupport::RunProgram(TALLYBOOK_BINARY, {argument}, env);
    }
    // A normal run: every switch at its default.
    int RunOn(const std::string& argument) { return RunSwitched(SwitchCase{"on", {}, {}, {}, nullptr}, argument); }
};

TEST_P(CollectionSwitchTest, OffStoresAndSendsNothingAndTheNextRunOnSendsWhatWasPending) {
    SwitchCase c = GetParam();
    if (c.policy && !testsupport::MachinePoliciesExist()) {
        // Without machine policies a value of 0 is the same as none; another cannot be set.
        if (*c.policy != 0) GTEST_SKIP() << "this system keeps no machine policies";
        c.policy.reset();
    }
    if (c.policy) {
        try {
            const testsupport::ScopedMachinePolicy probe(kCollectionPolicyKey, kCollectionPolicyValue, c.policy);
        } catch (const std::runtime_error& e) {
            GTEST_SKIP() << e.what() << " (machine policies need an elevated prompt)";
        }
    }
    root.EnableLog();
    server.SetReply(testsupport::HttpReply::Text("busy", 503));
    ASSERT_EQ(RunOn("-start|pending|C01|3f2a9c|7.2.0|demo|user_id"), 0);
    ASSERT_EQ(UploadedLines().size(), 1u);
    const size_t connections = server.ConnectionCount();
    server.SetReply(testsupport::HttpReply::Text("success"));
    const auto before = FilesBesideTheLog(root.dataFolder());
    const size_t logLines = LogMessages().size();

    ASSERT_EQ(RunSwitched(c, "-start|switched|C01|3f2a9c|7.2.0|demo|user_id"), 0);
    const auto log = LogMessages();
    const std::vector<std::string> added(log.begin() + static_cast<std::ptrdiff_t>(std::min(logLines, log.size())),
                                         log.end());
    const auto offLines = std::count_if(added.begin(), added.end(),
                                        [](const std::string& line) { return line.rfind("Collection off (", 0) == 0; });
    if (c.offBy) {
        EXPECT_EQ(server.ConnectionCount(), connections) << "a connection was made while off";
        EXPECT_EQ(FilesBesideTheLog(root.dataFolder()), before) << "a file changed while off";
        ASSERT_EQ(offLines, 1) << "one line names the switch";
        const auto line = std::find_if(added.begin(), added.end(),
                                       [](const std::string& l) { return l.rfind("Collection off (", 0) == 0; });
        EXPECT_NE(line->find(c.offBy), std::string::npos) << *line;

        // On again: the hit stored before goes out with the new one; the switched hit never existed.
        ASSERT_EQ(RunOn("-start|after|C01|3f2a9c|7.2.0|demo|user_id"), 0);
        const auto lines = UploadedLines();
        ASSERT_EQ(lines.size(), 3u) << "the refused upload, then one of two hits";
        EXPECT_EQ(e2e::LineFields(lines[1])[1], "pending");
        EXPECT_EQ(e2e::LineFields(lines[2])[1], "after");
    } else {
        EXPECT_EQ(offLines, 0);
        const auto lines = UploadedLines();
        ASSERT_EQ(lines.size(), 3u) << "the refused upload, then one of two hits";
        EXPECT_EQ(e2e::LineFields(lines[1])[1], "pending");
        EXPECT_EQ(e2e::LineFields(lines[2])[1], "switched");
    }
    EXPECT_TRUE(StoredHits().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CollectionSwitchTest,
    testing::Values(
        SwitchCase{"Defaults", {}, {}, {}, nullptr}, SwitchCase{"SettingOnDoNotTrack0Policy0", "on", "0", 0u, nullptr},
        SwitchCase{"SettingOnEmptyDoNotTrack", "on", "", {}, nullptr},
        SwitchCase{"SettingOff", "off", {}, {}, "setting collection = off in "},
        SwitchCase{"SettingMalformed", "no", {}, {}, "setting collection in "},
        // A file that cannot be read as a whole still keeps collection off.
        SwitchCase{"SettingOffTwice", "off", {}, {}, "setting collection is given twice in ", "collection = off\n"},
        SwitchCase{"SettingOffInAFileWithABrokenLine",
                   "off",
                   {},
                   {},
                   "is not a \"name = value\" line, and a line of it turns collection off",
                   "not a setting line\n"},
        SwitchCase{"DoNotTrack1", {}, "1", {}, "DO_NOT_TRACK=1"},
        SwitchCase{"DoNotTrackOtherValue", "on", "true", {}, "DO_NOT_TRACK set"},
        SwitchCase{"Policy1", "on", "0", 1u, "machine policy DisableCollection"},
        SwitchCase{"Policy1SettingOff", "off", "1", 1u, "machine policy DisableCollection"}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

}  // namespace
