/*
 * Checks the diagnostic log: when it writes, the exact bytes of an entry, the returned length and
 * how several processes share one file. Logging depends on a marker in the log folder, which
 * EnableLog and DisableLog put there and take away. The fixture freezes the clock, so whole files
 * can be compared. For the concurrency test this program starts copies of itself that run only the
 * writer case, then reads the shared file once all have ended.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "files/DiagnosticLog.h"
#include "files/LogClockForTesting.h"
#include "files/LogFormat.h"
#include "support/FixedTime.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/Wine.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FixedTime;

// The bytes a text file holds for `text`: on Windows every line feed is written as CR LF.
std::string TextFileBytes(const std::string& text) {
#ifdef _WIN32
    // A line feed inside a message is converted too: "a\nb" is stored as a, CR, LF, b.
    std::string bytes;
    for (const char c : text) bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return bytes;
#else
    return text;
#endif
}

// Each test gets an empty data root and the fixed time. The clock is process-wide, so TearDown
// resets it, or later tests would log with the frozen one.
class DiagnosticLog : public testing::Test {
protected:
    void SetUp() override { SetLogClock(&FixedTime); }
    void TearDown() override { SetLogClock(nullptr); }

    testsupport::TempDir dir;
    testsupport::ScopedDataRoot root{dir.path()};
};

TEST(LogTimestamp, PadsOnlyHourMinuteAndSecond) {
    // Month, day and milliseconds stay unpadded (8, 3 and 42), while 9:05:07 becomes 09:05:07.
    EXPECT_EQ(FormatLogTimestamp(FixedTime()), "[2016-8-3 09:05:07:42]");
    platform::LocalTime t{2026, 12, 16, 23, 59, 0, 999};
    EXPECT_EQ(FormatLogTimestamp(t), "[2026-12-16 23:59:00:999]");
}

TEST_F(DiagnosticLog, OffWithoutMarkerButFoldersExist) {
    // With logging off the call answers 0, yet looking for the marker has already created the
    // folders.
    EXPECT_EQ(LogPrintA("Open DB Success"), 0);
    EXPECT_EQ(LogPrintW(L"Open DB Success"), 0);
    EXPECT_TRUE(fs::is_directory(root.logFolder()));
    EXPECT_FALSE(fs::exists(root.logFolder() / "Tallybook.txt"));
}

TEST_F(DiagnosticLog, EntriesAreByteExact) {
    root.EnableLog();
    // The answer is the length of the formatted message alone, here 15, without timestamp and line
    // end.
    EXPECT_EQ(LogPrintA("Open DB Success"), 15);
    EXPECT_EQ(LogPrintW(L"Open DB Success"), 15);
    EXPECT_EQ(LogPrintA("sql = [%s] time = [%d]", "select 'x'", 3), 29);
    // The wide version counts characters: 14 up to the first bar, then é, a bar and the Chinese
    // character make 17. In the file é becomes the single byte E9, and the other, which has no
    // such byte, a question mark.
    EXPECT_EQ(LogPrintW(L"strCmd=%s", L"-start|\u00E9|\u4E2D"), 17);
    EXPECT_EQ(LogPrintA("a\nb"), 3);
    EXPECT_EQ(root.LogBytes(), TextFileBytes("[2016-8-3 09:05:07:42]Open DB Success\n"
                                             "[2016-8-3 09:05:07:42]Open DB Success\n"
                                             "[2016-8-3 09:05:07:42]sql = [select 'x'] time = [3]\n"
                                             "[2016-8-3 09:05:07:42]strCmd=-start|\xE9|?\n"
                                             "[2016-8-3 09:05:07:42]a\nb\n"));
}

TEST_F(DiagnosticLog, LongMessagesAreWrittenWhole) {
    root.EnableLog();
    // Long enough to show a formatting buffer of fixed size that cuts the text.
    const std::string narrow(10000, 'n');
    const std::wstring wide(9000, L'w');
    EXPECT_EQ(LogPrintA("%s", narrow.c_str()), 10000);
    EXPECT_EQ(LogPrintW(L"%s", wide.c_str()), 9000);
    EXPECT_EQ(root.LogBytes(), TextFileBytes("[2016-8-3 09:05:07:42]" + narrow + "\n[2016-8-3 09:05:07:42]" +
                                             std::string(9000, 'w') + "\n"));
}

TEST_F(DiagnosticLog, MarkerRemovalStopsLoggingAtOnce) {
    root.EnableLog();
    LogPrintA("one");
    root.DisableLog();
    // The marker is looked up again for each entry, so no restart is needed to stop logging.
    EXPECT_EQ(LogPrintA("two"), 0);
    EXPECT_EQ(root.LogBytes(), TextFileBytes("[2016-8-3 09:05:07:42]one\n"));
}

TEST_F(DiagnosticLog, UnopenableFileGivesZero) {
    root.EnableLog();
    fs::create_directory(root.logFolder() / "Tallybook.txt");  // a folder where the file should be
    // A log that cannot be opened drops the entry and answers 0, as when logging is off; the
    // caller is not disturbed.
    EXPECT_EQ(LogPrintA("lost"), 0);
}

constexpr int kWriterEntries = 200;
const std::string kWriterPayload(3000, 'p');

// The body of each writer process of the test below: this test program started again with only
// this case selected and the writer's number in the environment.
TEST(DiagnosticLogWriterProcess, WritesItsEntries) {
    const char* number = std::getenv("TALLYBOOK_TEST_LOG_WRITER");
    if (number == nullptr) GTEST_SKIP() << "runs only as a writer process of ConcurrentProcessesNeverInterleaveEntries";
    // This case has no fixture, so the real clock is used and timestamps differ in length. The
    // reader therefore looks for the closing bracket.
    for (int i = 0; i < kWriterEntries; ++i) LogPrintA("%s:%s", number, kWriterPayload.c_str());
}

TEST_F(DiagnosticLog, ConcurrentProcessesNeverInterleaveEntries) {
    TB_SKIP_UNDER_WINE(
        "appends of several processes through append-only handles overlap (Windows writes each "
        "one whole at the end of the file)");
    // The marker must be there before the writers start, since without it their entries would be
    // dropped.
    root.EnableLog();
    constexpr int kProcesses = 4;
    std::vector<testsupport::ChildProcess> writers;
    for (int p = 0; p < kProcesses; ++p)
        writers.emplace_back(testsupport::CurrentProgramPath(),
                             std::vector<std::string>{"--gtest_filter=DiagnosticLogWriterProcess.WritesItsEntries"},
                             std::map<std::string, std::string>{{"TALLYBOOK_TEST_LOG_WRITER", std::to_string(p)}});
    for (auto& writer : writers) EXPECT_EQ(writer.Wait(), 0);
    std::istringstream lines(root.LogText());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        const auto close = line.find(']');
        ASSERT_NE(close, std::string::npos) << line.substr(0, 80);
        const std::string message = line.substr(close + 1);
        // The 2 stands for the writer's digit and the colon, 3002 characters in all. This holds
        // while writer numbers have one digit, so kProcesses may not exceed 10.
        ASSERT_EQ(message.size(), kWriterPayload.size() + 2) << line.substr(0, 80);
        EXPECT_EQ(message.substr(2), kWriterPayload);
    }
    // 4 writers with 200 entries make 800 lines; a lost entry shows here, a torn one in the checks
    // above.
    EXPECT_EQ(count, kProcesses * kWriterEntries);
}

}  // namespace
