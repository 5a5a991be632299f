// SendHITStatis end to end: stored hits, a real server on 127.0.0.1, and what is left in the store.
#include <json/reader.h>
#include <json/value.h>

#include <memory>

#include "store/zr_StatisticDB.h"
#include "support/SampleHit.h"
#include "upload/HitRequest.h"
#include "upload/UploadCycle.h"
#include "upload/UploadFixture.h"

namespace {

using testsupport::HttpReply;

// Keeps the order of the rows, so comparing the result checks both which rows are there and how
// they are sorted.
std::vector<std::string> Ids(const std::vector<HitStatis>& rows) {
    std::vector<std::string> ids;
    for (const HitStatis& row : rows) ids.push_back(row.id);
    return ids;
}

using UploadCycleTest = UploadTest;

TEST_F(UploadCycleTest, EmptyStoreSendsNothing) {
    dataRoot_.EnableLog();
    EXPECT_FALSE(Send());
    // Counting connections rather than requests also rules out a run that connects and then sends
    // nothing.
    EXPECT_EQ(server_.ConnectionCount(), 0u);
    const std::string log = dataRoot_.LogText();
    EXPECT_NE(log.find(Entry("ConstructHITRequest  is empty")), std::string::npos) << log;
    EXPECT_NE(log.find(Entry("CPostUserLogger::SendHITStatis postData is NULL")), std::string::npos) << log;
}

TEST_F(UploadCycleTest, AcceptedBatchIsDeletedByItsIds) {
    dataRoot_.EnableLog();
    StoreHits(7);
    // Leaves gaps in the ids: of 1 to 7, only 3, 4 and 7 remain. The upload therefore has to name
    // the ids it read, which the logged "in (3,4,7)" confirms.
    ASSERT_TRUE(zr_StatisticDB::GetInstance()->DeleteStatisOperationTable("1,2,5,6"));
    // Must be read before Send, because an accepted upload empties the store and the expected body
    // is built from these rows.
    const std::vector<HitStatis> pending = StoredRows();
    ASSERT_EQ(Ids(pending), (std::vector<std::string>{"3", "4", "7"}));

    EXPECT_TRUE(Send());

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, HitRequestDocument(pending));
    EXPECT_TRUE(StoredRows().empty());
    const std::string log = dataRoot_.LogText();
    EXPECT_NE(log.find("WHERE id in (3,4,7);"), std::string::npos) << log;
    EXPECT_NE(log.find(Entry("CUploadLog::SendHITStatis  Delete DB Data")), std::string::npos) << log;
}

struct VerdictCase {
    // Becomes the last part of the test name, so it has to be unique in the list and limited to
    // letters and digits.
    const char* name;
    HttpReply answer;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name on failure instead of
// the raw bytes of the struct.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

// UploadTest already brings in the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring that base in a second time.
class UploadVerdictTest : public UploadTest, public ::testing::WithParamInterface<VerdictCase> {};

// Only the exact reply text "success" counts; the HTTP status plays no part.
TEST_P(UploadVerdictTest, DeletesOnlyOnTheExactReplySuccess) {
    // Needed for the refused cases too: without a log, the checks that no delete was logged would
    // pass without proving anything.
    dataRoot_.EnableLog();
    StoreHits(3);
    const std::vector<HitStatis> before = StoredRows();
    server_.SetReply(GetParam().answer);

    EXPECT_EQ(Send(), GetParam().accepted);

    // Holds for accepted and refused replies alike, so a refused batch is not retried within the
    // same run.
    EXPECT_EQ(server_.ConnectionCount(), 1u);
    const std::string log = dataRoot_.LogText();
    if (GetParam().accepted) {
        EXPECT_TRUE(StoredRows().empty());
        EXPECT_NE(log.find("CUploadLog::SendHITStatis  Delete DB Data"), std::string::npos);
    } else {
        EXPECT_EQ(StoredRows(), before);
        EXPECT_EQ(log.find("Delete DB Data"), std::string::npos);
        // Looks for the SQL text as well as the message, so even a delete that matched no row
        // would be noticed.
        EXPECT_EQ(log.find("delete from"), std::string::npos);
    }
}

// The refused texts are near misses: "Success" would pass a comparison that ignores case,
// "successful" a prefix test, and "success\n" or " success" a comparison after trimming.
// ClosedAtOnce covers a connection that ends with no reply at all.
INSTANTIATE_TEST_SUITE_P(Replies, UploadVerdictTest,
                         ::testing::Values(VerdictCase{"Success", HttpReply::Text("success"), true},
                                           VerdictCase{"SuccessWithServerError", HttpReply::Text("success", 500), true},
                                           VerdictCase{"CapitalS", HttpReply::Text("Success"), false},
                                           VerdictCase{"TrailingLineFeed", HttpReply::Text("success\n"), false},
                                           VerdictCase{"LeadingBlank", HttpReply::Text(" success"), false},
                                           VerdictCase{"Longer", HttpReply::Text("successful"), false},
                                           VerdictCase{"EmptyReply", HttpReply::Text(""), false},
                                           VerdictCase{"ServerError", HttpReply::Text("internal error", 500), false},
                                           VerdictCase{"ClosedAtOnce", HttpReply::Close(), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadCycleTest, UnreachableServerKeepsTheRows) {
    StoreHits(2);
    const std::vector<HitStatis> before = StoredRows();
    // Replaces the configured address before Send, so the run fails while connecting and server_
    // plays no part.
    WriteSettings("http://127.0.0.1:" + std::to_string(testsupport::UnusedLocalPort()) + "/docshift/actionid");
    EXPECT_FALSE(Send());
    EXPECT_EQ(StoredRows(), before);
}

TEST_F(UploadCycleTest, SilentServerEndsWithinTheTimeOutAndKeepsTheRows) {
    StoreHits(2);
    const std::vector<HitStatis> before = StoredRows();
    server_.SetReply(HttpReply::Hang());
    EXPECT_FALSE(Send());
    // One recorded request shows that the hits did arrive and that the run failed while waiting
    // for the reply, unlike the unreachable case.
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(StoredRows(), before);
}

TEST_F(UploadCycleTest, RowInsertedDuringTheRequestSurvives) {
    StoreHits(3);
    // Runs while Send is waiting for its reply: the batch with ids 1 to 3 is already fixed, and
    // the delete has not happened yet.
    server_.OnRequest([](const testsupport::RecordedRequest&) {
        EXPECT_TRUE(zr_StatisticDB::GetInstance()->InstallStatisOperationTable(testsupport::TaggedHit("late")));
    });

    EXPECT_TRUE(Send());

    const std::vector<HitStatis> left = StoredRows();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].action_id, "a-late");
    // The new row got id 4, which is not in the batch. Clearing the whole table on success would
    // have lost it unsent.
    EXPECT_EQ(left[0].id, "4");
}

TEST_F(UploadCycleTest, BacklogDrainsAHundredRowsPerRun) {
    StoreHits(150);
    const std::vector<HitStatis> all = StoredRows();

    EXPECT_TRUE(Send());
    std::vector<HitStatis> left = StoredRows();
    // The first run takes positions 0 to 99 in stored order; the other 50 rows must stay
    // unchanged.
    EXPECT_EQ(left, std::vector<HitStatis>(all.begin() + 100, all.end()));

    EXPECT_TRUE(Send());
    EXPECT_TRUE(StoredRows().empty());

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The two bodies split the 150 rows at position 100, so no hit is sent twice or skipped
    // between runs.
    EXPECT_EQ(requests[0].body, HitRequestDocument(std::vector<HitStatis>(all.begin(), all.begin() + 100)));
    EXPECT_EQ(requests[1].body, HitRequestDocument(std::vector<HitStatis>(all.begin() + 100, all.end())));
}

}  // namespace
