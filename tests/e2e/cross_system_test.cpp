// One data folder used by this Linux build and by the Windows build run under Wine: each reads
// the encrypted store that the other wrote, extends it and uploads what both stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/BothSystems.h"
#include "support/SqliteHeader.h"

namespace e2e {
namespace {

using testsupport::kSqliteHeader;

class CrossSystem : public BothSystemsFixture, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override { RequireSystem(System::Windows); }

    int RunOn(bool windows, const std::string& argument) const {
        return BothSystemsFixture::RunOn(windows ? System::Windows : System::Linux, argument);
    }

    // The action ids of one request's hit lines, in order.
    static std::vector<std::string> Actions(const testsupport::RecordedRequest& request) {
        std::vector<std::string> actions;
        for (const std::string& line : DocumentLines(request.body)) actions.push_back(LineFields(line).at(1));
        return actions;
    }
};

// The first writer creates the store, the other system reads and extends it, the first reads
// both hits and adds a third; the last run's upload is accepted and empties the store.
TEST_P(CrossSystem, EachSystemReadsAndExtendsTheOthersEncryptedStore) {
    const bool windowsFirst = GetParam();
    server.SetReply(testsupport::HttpReply::Text("later"));
    ASSERT_EQ(RunOn(windowsFirst, "-install|a1|C01|aa11|7.1.0|demo|first"), 0);
    const std::string stored = testsupport::ReadFileBytes(root.dataFolder() / "Zodirir_ivu.db");
    ASSERT_GE(stored.size(), 512u);
    EXPECT_NE(stored.substr(0, 16), kSqliteHeader) << "the store is encrypted";

    ASSERT_EQ(RunOn(!windowsFirst, "-start|a2|C02|bb22|7.2.0|demo|second"), 0);
    server.SetReply(testsupport::HttpReply::Text("success"));
    ASSERT_EQ(RunOn(windowsFirst, "-start|a3|C03|cc33|7.3.0|demo|third"), 0);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Actions(requests[0]), (std::vector<std::string>{"a1"}));
    EXPECT_EQ(Actions(requests[1]), (std::vector<std::string>{"a1", "a2"})) << "the second system read the first's hit";
    EXPECT_EQ(Actions(requests[2]), (std::vector<std::string>{"a1", "a2", "a3"}));
    // A stored hit reads back byte for byte the same on both systems.
    EXPECT_EQ(DocumentLines(requests[1].body).at(0), DocumentLines(requests[0].body).at(0));
    EXPECT_EQ(DocumentLines(requests[2].body).at(1), DocumentLines(requests[1].body).at(1));
    for (const auto& request : requests) {
        EXPECT_EQ(request.Header("Content-Type"), "application/json");
        EXPECT_EQ(request.Header("User-Agent"), requests[0].Header("User-Agent")) << "the same agent on both systems";
    }
    const auto second = LineFields(DocumentLines(requests[2].body).at(1));
    ASSERT_EQ(second.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(second.begin() + 1, second.begin() + 4),
              (std::vector<std::string>{"a2", "1", "bb22"}));
    EXPECT_EQ(std::vector<std::string>(second.begin() + 5, second.end()),
              (std::vector<std::string>{"7.2.0", "C02", "demo", "second"}));
    EXPECT_TRUE(StoredHits().empty()) << "the accepted batch was deleted";
}

INSTANTIATE_TEST_SUITE_P(FirstWriter, CrossSystem, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WindowsFirst" : "LinuxFirst"; });

}  // namespace
}  // namespace e2e
