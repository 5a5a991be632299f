// Purging on both systems: the count, the text gone from the file, the ids going on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ctl/CtlFixture.h"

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

}  // namespace
