/*
 * Starts the built program as a separate process with various arguments and checks its exit code,
 * its log and what it leaves on disk. The child is pointed at the fixture's temporary folder
 * through its environment, and the fixture reads the log back from that same folder. A test that
 * expects log lines must enable the log before the run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "support/Process.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class CommandLineRun : public testing::Test {
protected:
    int Run(const std::vector<std::string>& args) {
        return testsupport::RunProgram(TALLYBOOK_BINARY, args, {{"TALLYBOOK_COMMON_APPDATA", dir.str()}});
    }
    // Log lines with their time stamps checked and removed.
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        std::istringstream in(root.LogText());
        for (std::string line; std::getline(in, line);) {
            int year, month, day, hour, minute, second, ms, used = 0;
            // The count from sscanf leaves out %n, so a missing closing bracket still gives 7
            // fields; only used, left at 0, reveals it.
            const int fields = std::sscanf(line.c_str(), "[%d-%d-%d %2d:%2d:%2d:%d]%n", &year, &month, &day, &hour,
                                           &minute, &second, &ms, &used);
            EXPECT_TRUE(fields == 7 && used > 0) << line;
            // EXPECT_TRUE does not stop the test, and after a failed parse some of the numbers are
            // uninitialized.
            if (fields != 7 || used == 0) continue;
            const std::string stamp = line.substr(0, static_cast<size_t>(used));
            char expected[96];
            // Printing the parsed numbers again exposes padding that sscanf accepts: a month read
            // from "03" comes back as "3" and no longer matches.
            std::snprintf(expected, sizeof expected, "[%d-%d-%d %02d:%02d:%02d:%d]", year, month, day, hour, minute,
                          second, ms);
            EXPECT_EQ(stamp, expected);  // no leading zeros but on hour, minute and second
            EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && ms >= 0 && ms <= 999) << line;
            messages.push_back(line.substr(static_cast<size_t>(used)));
        }
        return messages;
    }

    testsupport::TempDir dir;
    // Must stay below dir, whose path initializes it.
    testsupport::ScopedDataRoot root{dir.path()};
};

TEST_F(CommandLineRun, AcceptedArgumentIsLoggedAndExitsZero) {
    root.EnableLog();
    EXPECT_EQ(Run({"  -start|17|C01|3f2a9c|7.2.0|demo|user_id  "}), 0);
    const auto messages = Messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], "strCmd=-start|17|C01|3f2a9c|7.2.0|demo|user_id");
    EXPECT_EQ(messages[1], "analyzeCmd(CString strCmd) begin");
    EXPECT_EQ(messages[2], "analyzeCmd(CString strCmd) end");
}

TEST_F(CommandLineRun, RefusedArgumentsAreLoggedAndExitZero) {
    // The last case shows separate arguments joined by a space: "C01 3f2a9c" becomes one field,
    // leaving 6 instead of 7.
    struct Case {
        std::vector<std::string> args;
        std::string strCmd;
        std::string refusal;
    } cases[] = {
        {{}, "strCmd=", "analyzeCmd(CString strCmd) resultVec.size()!=7 size=[0]"},
        {{"-START|17|C01|3f2a9c|7.2.0|demo|u1"},
         "strCmd=-START|17|C01|3f2a9c|7.2.0|demo|u1",
         "analyzeCmd(CString strCmd) resultVec[0]=[-START]"},
        {{"-start|17|C01", "3f2a9c|7.2.0|demo|u1"},
         "strCmd=-start|17|C01 3f2a9c|7.2.0|demo|u1",
         "analyzeCmd(CString strCmd) resultVec.size()!=7 size=[6]"},
    };
    for (const Case& c : cases) {
        // Clears the previous case's lines, since the whole log is compared; the log marker goes
        // too, so logging is enabled again afterwards.
        fs::remove_all(root.dataFolder());
        root.EnableLog();
        EXPECT_EQ(Run(c.args), 0);
        EXPECT_EQ(Messages(), (std::vector<std::string>{c.strCmd, "analyzeCmd(CString strCmd) begin", c.refusal}));
        // A refused run leaves nothing beside the log folder.
        std::vector<std::string> entries;
        for (const auto& e : fs::directory_iterator(root.dataFolder())) entries.push_back(e.path().filename().string());
        EXPECT_EQ(entries, std::vector<std::string>{"Log"});
    }
}

TEST_F(CommandLineRun, NoLogWithoutMarker) {
    EXPECT_EQ(Run({"-start|17|C01|3f2a9c|7.2.0|demo|user_id"}), 0);
    EXPECT_TRUE(fs::is_directory(root.logFolder()));
    EXPECT_FALSE(fs::exists(root.logFolder() / "Tallybook.txt"));
}

}  // namespace
