// ConstructHITRequest against a real statistics store: the batch it reads and the text it returns.
#include <json/reader.h>
#include <json/value.h>

#include <memory>

#include "store/zr_StatisticDB.h"
#include "support/SampleHit.h"
#include "upload/HitRequest.h"
#include "upload/UploadFixture.h"

namespace {

using ConstructRequestTest = UploadTest;

// A parse error is reported without stopping the test, since a fatal assertion cannot be used in a
// function that returns a value; callers check the result's type and size before indexing it.
Json::Value Parse(const std::string& document) {
    Json::Value parsed;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(document.data(), document.data() + document.size(), &parsed, &errors)) << errors;
    return parsed;
}

TEST_F(ConstructRequestTest, EmptyStoreGivesTheEmptyTextAndAnEmptyList) {
    dataRoot_.EnableLog();
    // The stale record shows that the call empties the list even when it reads no rows.
    std::vector<HitStatis> records{testsupport::TaggedHit("left over")};

    EXPECT_EQ(ConstructHITRequest(records), "");
    EXPECT_TRUE(records.empty());
    const std::string log = dataRoot_.LogText();
    EXPECT_NE(log.find(Entry("ConstructHITRequest  is empty")), std::string::npos) << log;
    EXPECT_EQ(log.find("ConstructHITRequest FINISH"), std::string::npos) << log;
}

TEST_F(ConstructRequestTest, OneStoredRowGivesOneLineWithoutComma) {
    dataRoot_.EnableLog();
    StoreHits(1);
    std::vector<HitStatis> records{testsupport::TaggedHit("x"), testsupport::TaggedHit("y")};

    const std::string document = ConstructHITRequest(records);

    ASSERT_EQ(records.size(), 1u);
    HitStatis expected = testsupport::TaggedHit("h1");
    // The id and creation time are not known in advance, so they are copied from the row read
    // back. The comparison below therefore proves nothing about them, and create_time gets its own
    // check for being non-empty.
    expected.id = records[0].id;
    expected.create_time = records[0].create_time;
    EXPECT_EQ(records[0], expected);
    EXPECT_FALSE(records[0].create_time.empty());
    EXPECT_EQ(document,
              "[\"" + records[0].create_time + "$a-h1$v-h1$u-h1$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$user-h1\"]\n");
    const std::string log = dataRoot_.LogText();
    EXPECT_NE(log.find(Entry("ConstructHITRequest FINISH")), std::string::npos) << log;
    EXPECT_EQ(log.find("is empty"), std::string::npos) << log;
}

TEST_F(ConstructRequestTest, TakesTheOldestHundredOfHundredFiftyAndLeavesTheRest) {
    StoreHits(150);
    const std::vector<HitStatis> before = StoredRows();
    // Stops here if an insert failed, because the loop below indexes before[0] to before[99].
    ASSERT_EQ(before.size(), 150u);

    std::vector<HitStatis> records;
    const std::string document = ConstructHITRequest(records);

    ASSERT_EQ(records.size(), 100u);
    const Json::Value parsed = Parse(document);
    ASSERT_TRUE(parsed.isArray());
    ASSERT_EQ(parsed.size(), 100u);
    for (Json::ArrayIndex i = 0; i < 100; ++i) {
        EXPECT_EQ(records[i], before[i]);
        // Compares with HitLine, whereas the one-row test spells the line's format out literally.
        EXPECT_EQ(parsed[i].asString(), HitLine(before[i]));
    }
    // Rows are tagged h1 to h150 in insertion order, so the oldest hundred end at h100; taking the
    // newest hundred would leave h101 to h150 in the batch.
    EXPECT_EQ(records.back().action_id, "a-h100");
    // Building a request only reads: all 150 rows, including the 100 in the batch, are still
    // stored unchanged.
    EXPECT_EQ(StoredRows(), before);
}

}  // namespace
