#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "device/MacAddress.h"
#include "files/DataFolders.h"
#include "hit/TextUtil.h"
#include "platform/SingleInstanceMutex.h"
#include "support/RunFixture.h"
#include "support/SqliteHeader.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kMutexName = L"{uz08zoc8267550-xwfk89w6412049Dhapttbmc-IBUCL}";
constexpr const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 10.0; WOW64; Trident/7.0; .NET4.0C; .NET4.0E; InfoPath.3) "
    "Mervo Browser ( Mervo Viewer/8.0.0.0803, en-US; Brightfold/1.0.9.428 )";

bool Contains(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

using WholeRun = RunFixture;

TEST_F(WholeRun, StoresThenUploadsEveryPendingHitAndDeletesThemOnSuccess) {
    // A first run while the collector refuses leaves its hit pending.
    server.SetReply(testsupport::HttpReply::Text("busy", 503));
    ASSERT_EQ(Run("-install|16|C02|aa11|7.1.0|demo|u0"), 0);
    ASSERT_EQ(StoredHits().size(), 1u);
    ASSERT_EQ(server.Requests().size(), 1u);

    server.SetReply(testsupport::HttpReply::Text("success"));
    ASSERT_EQ(Run(kSampleArgument), 0);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& request = requests[1];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/docshift/actionid");
    EXPECT_EQ(request.Header("User-Agent"), kUserAgent);
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
    EXPECT_FALSE(request.Header("Expect").has_value());

    // Both pending hits, oldest first, in the document's exact shape.
    const std::string mac = WideToUtf8(GetMacAddress());
    const auto lines = DocumentLines(request.body);
    ASSERT_EQ(lines.size(), 2u);
    const auto first = LineFields(lines[0]);
    const auto second = LineFields(lines[1]);
    ASSERT_EQ(first.size(), 9u);
    ASSERT_EQ(second.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(first.begin() + 1, first.end()),
              (std::vector<std::string>{"16", "1", "aa11", mac, "7.1.0", "C02", "demo", "u0"}));
    EXPECT_EQ(std::vector<std::string>(second.begin() + 1, second.end()),
              (std::vector<std::string>{"17", "1", "3f2a9c", mac, "7.2.0", "C01", "demo", ""}));
    EXPECT_EQ(request.body, "[\"" + lines[0] + "\",\"" + lines[1] + "\"]\n");
    EXPECT_EQ(second[0].size(), 19u) << second[0];  // YYYY-MM-DD HH:MM:SS

    EXPECT_TRUE(StoredHits().empty());
    // The store on disk is encrypted.
    const std::string bytes = testsupport::ReadFileBytes(root.dataFolder() / "Zodirir_ivu.db");
    ASSERT_GE(bytes.size(), 512u);
    EXPECT_NE(bytes.substr(0, 16), testsupport::kSqliteHeader);
}

TEST_F(WholeRun, SecondInstanceOnlyStores) {
    root.EnableLog();
    platform::SingleInstanceMutex other;
    ASSERT_EQ(other.Create(kMutexName, GetDataFolder()), platform::MutexOpenResult::Created);

    ASSERT_EQ(Run(kSampleArgument), 0);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(Contains(LogMessages(), "Tallybook Runing Now"));
    const auto hits = StoredHits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].action_id, "17");
}

TEST_F(WholeRun, RefusedCommandLineLeavesNoStoreAndNoMutex) {
    root.EnableLog();
    ASSERT_EQ(Run("-start|17|C01"), 0);
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(root.dataFolder())) entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"Log"});
    platform::SingleInstanceMutex probe;
    EXPECT_EQ(probe.Create(kMutexName, GetDataFolder()), platform::MutexOpenResult::Created);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(WholeRun, UnusableStoreStillReachesTheUploadAndExitsZero) {
    root.EnableLog();
    fs::create_directories(root.dataFolder() / "Zodirir_ivu.db");  // a folder where the file belongs
    ASSERT_EQ(Run(kSampleArgument), 0);
    const auto messages = LogMessages();
    EXPECT_TRUE(Contains(messages, "InstallStatisOperationTable( HitStatis info ) DB Not Open"));
    EXPECT_TRUE(Contains(messages, "SelectStatisOperationTable(int number) DB not open"));
    EXPECT_TRUE(Contains(messages, "CPostUserLogger::SendHITStatis postData is NULL"));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(WholeRun, MissingSettingsKeepTheHitOutOfAnUnkeyedStore) {
    testsupport::WriteFileBytes(settingsPath, "statistics_url = " + server.Url() + "\n");
    ASSERT_EQ(Run(kSampleArgument), 0);
    EXPECT_FALSE(fs::exists(root.dataFolder() / "Zodirir_ivu.db"));
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace e2e
