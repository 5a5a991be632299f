// The request document's exact bytes, and that JsonCpp reads it back to the same hit lines.
#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "upload/HitRequest.h"
#include "upload/RequestDocumentWriter.h"

namespace {

// A record from its nine sent fields; id and number get values that must not appear.
HitStatis Hit(std::string createTime, std::string actionId, std::string value, std::string uuid, std::string mac,
              std::string version, std::string channel, std::string productName, std::string userId) {
    // The parameters stand in the order the fields take in the sent line. All nine are strings, so
    // two swapped arguments would still compile and show only as a wrong document.
    HitStatis hit;
    hit.id = "41";
    hit.number = "NUMBER";
    hit.create_time = std::move(createTime);
    hit.action_id = std::move(actionId);
    hit.value = std::move(value);
    hit.uuid = std::move(uuid);
    hit.mac = std::move(mac);
    hit.version = std::move(version);
    hit.channel = std::move(channel);
    hit.product_name = std::move(productName);
    hit.user_id = std::move(userId);
    return hit;
}

// A typical record whose product name is `productName`.
HitStatis Product(std::string productName) {
    return Hit("2016-08-03 09:05:07", "17", "1", "3f2a9c", "00-1A-2B-3C-4D-5E", "7.2.0", "C01", std::move(productName),
               "u2");
}

// Everything before and after the product name: seven dollars here and one in kTail separate the
// nine fields. Cases that vary only the product name put its escaped form between the two.
const std::string kHead = "[\"2016-08-03 09:05:07$17$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$";
const std::string kTail = "$u2\"]\n";

struct DocumentCase {
    const char* name;
    std::vector<HitStatis> batch;
    std::string expected;
};

// Each expected text is written out by hand or built from kHead and kTail, never with the code
// under test, so an error in the escaping cannot hide on both sides.
std::vector<DocumentCase> Cases() {
    HitStatis second =
        Hit("2016-08-03 09:07:51", "18", "1", "3f2a9c", "00-1A-2B-3C-4D-5E", "7.2.0", "C01", "demo", "u2");
    // Differs from Product("demo") only in the two fields that are not sent, so its line comes out
    // identical. Both lines are expected: equal records are not merged.
    HitStatis sameButIdAndNumber = Product("demo");
    sameButIdAndNumber.id = "99";
    sameButIdAndNumber.number = "7";
    // Nine empty fields still give their eight separators. The zero-byte value passes its length
    // 3, since a plain literal would end at "a". Literals break after \x9F because the "e" that
    // follows is a hex digit and would be taken into the escape.
    return {
        {"TwoRecordsOfTheExample",
         {Hit("2016-08-03 09:05:07", "17", "1", "3f2a9c", "00-1A-2B-3C-4D-5E", "7.2.0", "C01", "demo", ""), second},
         "[\"2016-08-03 09:05:07$17$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$\","
         "\"2016-08-03 09:07:51$18$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$u2\"]\n"},
        {"OneRecordHasNoComma", {Product("demo")}, kHead + "demo" + kTail},
        {"AllSentFieldsEmptyGiveEightDollars", {Hit("", "", "", "", "", "", "", "", "")}, "[\"$$$$$$$$\"]\n"},
        {"DollarInsideAValueIsKept", {Product("a$b$")}, kHead + "a$b$" + kTail},
        {"QuoteAndBackslashAreEscaped", {Product("say \"hi\" \\ bye")}, kHead + "say \\\"hi\\\" \\\\ bye" + kTail},
        {"NamedControlEscapes", {Product("\b\f\n\r\t")}, kHead + "\\b\\f\\n\\r\\t" + kTail},
        {"OtherControlBytesUseUpperCaseHex",
         {Product("\x01|\x0B|\x1B|\x1F")},
         kHead + "\\u0001|\\u000B|\\u001B|\\u001F" + kTail},
        {"SlashAndDelAreCopied", {Product("a/b\x7F")}, kHead + "a/b\x7F" + kTail},
        {"NonAsciiStaysRawUtf8",
         {Product("Gr\xC3\xBC\xC3\x9F"
                  "e \xE2\x82\xAC \xF0\x9F\x98\x80")},
         kHead +
             "Gr\xC3\xBC\xC3\x9F"
             "e \xE2\x82\xAC \xF0\x9F\x98\x80" +
             kTail},
        {"ZeroByteIsEscapedNotCut", {Product(std::string("a\0b", 3))}, kHead + "a\\u0000b" + kTail},
        {"IdAndNumberDoNotShow",
         {Product("demo"), sameButIdAndNumber},
         kHead + "demo$u2\",\"2016-08-03 09:05:07$17$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$demo" + kTail},
        {"ValuesAreNotTrimmed", {Hit(" t ", " ", "", "", "", "", "", "", " x")}, "[\" t $ $$$$$$$ x\"]\n"},
    };
}

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class RequestDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

// The exact comparison fixes the choices JSON leaves open, such as upper-case hex digits and raw
// UTF-8. Parsing then shows that the text is valid and loses nothing.
TEST_P(RequestDocumentTest, HasTheExactBytesAndReadsBackToTheHitLines) {
    const DocumentCase& c = GetParam();
    const std::string document = HitRequestDocument(c.batch);
    EXPECT_EQ(document, c.expected);

    Json::Value parsed;
    std::string errors;
    // newCharReader() hands ownership to the caller, hence the unique_ptr.
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(document.data(), document.data() + document.size(), &parsed, &errors)) << errors;
    ASSERT_TRUE(parsed.isArray());
    // Has to hold before the loop, which uses the same index for the parsed array and for the
    // batch.
    ASSERT_EQ(parsed.size(), c.batch.size());
    // Compares whole lines instead of splitting them: a dollar inside a value is not escaped, so
    // "a$b$" as product name yields more than nine pieces. HitLine gives the text before JSON
    // escaping, which is what the parser restores.
    for (Json::ArrayIndex i = 0; i < parsed.size(); ++i) EXPECT_EQ(parsed[i].asString(), HitLine(c.batch[i]));
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, RequestDocumentTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty batch gives no document at all, unlike the writer below, which turns zero lines into a
// complete three-byte document.
TEST(RequestDocument, EmptyBatchGivesTheEmptyText) { EXPECT_EQ(HitRequestDocument({}), ""); }

TEST(RequestDocument, WriterOfNoLinesGivesAnEmptyArray) { EXPECT_EQ(WriteRequestDocument({}), "[]\n"); }

}  // namespace
