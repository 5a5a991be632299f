// Purging on both systems: the count, the text gone from the file, the ids going on.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "ctl/CtlFixture.h"
#include "files/DataFolders.h"
#include "platform/SingleInstanceMutex.h"

namespace {

namespace fs = std::filesystem;
using namespace ctltest;

// Purging: the count, the text gone from the file (a plain store, where it could be seen), the
// ids going on, and an empty store.
TEST_F(CtlTool, PurgeDeletesEveryPendingHitAndItsText) {
    root.EnableLog();
    ExpectFailure(Ctl({"purge", "--yes"}), kFailed, "no store at", "no store yet");
    StorePending(3);
    const auto lastId = [this] { return std::stoll(ParseHitJson(Ctl({"list", "--json"}).out).back().id); };
    const long long idBefore = lastId();
    ASSERT_NE(testsupport::ReadFileBytes(Store()).find("act1"), std::string::npos) << "a plain store shows its text";

    const auto purged = Ctl({"purge", "--yes"});
    ASSERT_EQ(purged.status, kOk) << purged.err;
    EXPECT_EQ(purged.out.rfind("purged 3 pending hits from ", 0), 0u) << purged.out;
    EXPECT_EQ(PendingCount(), 0);
    const std::string bytes = testsupport::ReadFileBytes(Store());
    for (const char* text : {"act0", "act1", "act2", "3f2a9c", "7.2.0"})
        EXPECT_EQ(bytes.find(text), std::string::npos) << text << " is still in the file";
    EXPECT_FALSE(fs::exists(root.dataFolder() / "Zodirir_ivu.db-journal"));
    EXPECT_EQ(Ctl({"verify"}).status, kOk);

    const auto empty = Ctl({"purge", "--yes"});
    EXPECT_EQ(empty.status, kOk) << empty.err;
    EXPECT_EQ(empty.out.rfind("purged 0 pending hits", 0), 0u) << empty.out;

    ASSERT_EQ(Run(Argument(9)), 0);
    EXPECT_GT(lastId(), idBefore) << "an id was used again";
}

TEST_F(CtlTool, PurgeOfAnEncryptedStoreKeepsItReadable) {
    StorePending(2);
    const auto purged = Ctl({"purge", "--yes"});
    ASSERT_EQ(purged.status, kOk) << purged.err;
    EXPECT_EQ(purged.out.rfind("purged 2 pending hits", 0), 0u) << purged.out;
    EXPECT_EQ(PendingCount(), 0);
    EXPECT_EQ(Ctl({"verify"}).status, kOk);
    // Other settings still cannot open it: the purge kept the store's key.
    const fs::path other = dir.path() / "other.conf";
    testsupport::WriteFileBytes(other,
                                "password_seed = A3E71C05-92FB-7E\n"
                                "password_key = ffeeddccbbaa99887766554433221100\n"
                                "password_iv = 0123456789ABCDEF\n");
    ExpectFailure(Ctl({"purge", "--yes"}, {{"TALLYBOOK_CONFIG", other.string()}}), kUnreadable, "other settings",
                  "other");
}

// A purge while a run uploads is refused, and the upload deletes exactly what it sent.
TEST_F(CtlTool, PurgeNeverRacesAnUpload) {
    StorePending(2);
    std::mutex lock;
    std::optional<testsupport::ProgramOutput> duringUpload;
    server.OnRequest([&](const testsupport::RecordedRequest&) {
        auto result = Ctl({"purge", "--yes"});
        std::lock_guard<std::mutex> guard(lock);
        if (!duringUpload) duringUpload = std::move(result);
    });
    server.SetReply(testsupport::HttpReply::Text("success"));
    ASSERT_EQ(Run(Argument(2)), 0);
    server.OnRequest([](const testsupport::RecordedRequest&) {});
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_TRUE(duringUpload.has_value()) << "no upload reached the collector";
    ExpectFailure(*duringUpload, kFailed, "holds the single-instance lock", "during the upload");
    ASSERT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(e2e::DocumentLines(server.Requests()[2].body).size(), 3u);
    EXPECT_EQ(PendingCount(), 0) << "the upload's rows were not all deleted";

    // An instance holding the lock (without uploading) stops a purge in the same way.
    StorePending(1);
    platform::SingleInstanceMutex mutex;
    ASSERT_EQ(mutex.Create(kSingleInstanceMutexName, root.dataFolder().wstring()), platform::MutexOpenResult::Created);
    const std::string before = testsupport::ReadFileBytes(Store());
    ExpectFailure(Ctl({"purge", "--yes"}), kFailed, "holds the single-instance lock", "lock held");
    EXPECT_EQ(testsupport::ReadFileBytes(Store()), before);
    EXPECT_EQ(PendingCount(), 1);
}

}  // namespace
