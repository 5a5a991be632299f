#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "files/DiagnosticLog.h"
#include "files/LogFormat.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

platform::LocalTime FixedTime() {
    platform::LocalTime t;
    t.year = 2016;
    t.month = 8;
    t.day = 3;
    t.hour = 9;
    t.minute = 5;
    t.second = 7;
    t.milliseconds = 42;
    return t;
}

class DiagnosticLog : public testing::Test {
protected:
    void SetUp() override { SetLogClock(&FixedTime); }
    void TearDown() override { SetLogClock(nullptr); }

    testsupport::TempDir dir;
    testsupport::ScopedDataRoot root {dir.path()};
};

TEST(LogTimestamp, PadsOnlyHourMinuteAndSecond) {
    EXPECT_EQ(FormatLogTimestamp(FixedTime()), "[2016-8-3 09:05:07:42]");
    platform::LocalTime t {2026, 12, 16, 23, 59, 0, 999};
    EXPECT_EQ(FormatLogTimestamp(t), "[2026-12-16 23:59:00:999]");
}

TEST_F(DiagnosticLog, OffWithoutMarkerButFoldersExist) {
    EXPECT_EQ(LogPrintA("Open DB Success"), 0);
    EXPECT_EQ(LogPrintW(L"Open DB Success"), 0);
    EXPECT_TRUE(fs::is_directory(root.logFolder()));
    EXPECT_FALSE(fs::exists(root.logFolder() / "Tallybook.txt"));
}

TEST_F(DiagnosticLog, EntriesAreByteExact) {
    root.EnableLog();
    EXPECT_EQ(LogPrintA("Open DB Success"), 15);
    EXPECT_EQ(LogPrintW(L"Open DB Success"), 15);
    EXPECT_EQ(LogPrintA("sql = [%s] time = [%d]", "select 'x'", 3), 29);
    EXPECT_EQ(LogPrintW(L"strCmd=%s", L"-start|\u00E9|\u4E2D"), 17);
    EXPECT_EQ(LogPrintA("a\nb"), 3);
    EXPECT_EQ(root.LogText(),
              "[2016-8-3 09:05:07:42]Open DB Success\n"
              "[2016-8-3 09:05:07:42]Open DB Success\n"
              "[2016-8-3 09:05:07:42]sql = [select 'x'] time = [3]\n"
              "[2016-8-3 09:05:07:42]strCmd=-start|\xE9|?\n"
              "[2016-8-3 09:05:07:42]a\nb\n");
}

TEST_F(DiagnosticLog, LongMessagesAreWrittenWhole) {
    root.EnableLog();
    const std::string narrow(10000, 'n');
    const std::wstring wide(9000, L'w');
    EXPECT_EQ(LogPrintA("%s", narrow.c_str()), 10000);
    EXPECT_EQ(LogPrintW(L"%s", wide.c_str()), 9000);
    EXPECT_EQ(root.LogText(), "[2016-8-3 09:05:07:42]" + narrow + "\n[2016-8-3 09:05:07:42]" + std::string(9000, 'w') + "\n");
}

TEST_F(DiagnosticLog, MarkerRemovalStopsLoggingAtOnce) {
    root.EnableLog();
    LogPrintA("one");
    root.DisableLog();
    EXPECT_EQ(LogPrintA("two"), 0);
    EXPECT_EQ(root.LogText(), "[2016-8-3 09:05:07:42]one\n");
}

TEST_F(DiagnosticLog, UnopenableFileGivesZero) {
    root.EnableLog();
    fs::create_directory(root.logFolder() / "Tallybook.txt");  // a folder where the file should be
    EXPECT_EQ(LogPrintA("lost"), 0);
}

TEST_F(DiagnosticLog, ConcurrentProcessesNeverInterleaveEntries) {
    root.EnableLog();
    SetLogClock(nullptr);
    constexpr int kProcesses = 4;
    constexpr int kEntries = 200;
    const std::string payload(3000, 'p');
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kEntries; ++i) LogPrintA("%d:%s", p, payload.c_str());
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream lines(root.LogText());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        const auto close = line.find(']');
        ASSERT_NE(close, std::string::npos) << line.substr(0, 80);
        const std::string message = line.substr(close + 1);
        ASSERT_EQ(message.size(), payload.size() + 2) << line.substr(0, 80);
        EXPECT_EQ(message.substr(2), payload);
    }
    EXPECT_EQ(count, kProcesses * kEntries);
}

}  // namespace
