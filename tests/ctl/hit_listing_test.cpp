/*
 * Checks the two writers of hits, one producing a text table and the other a JSON array. Tests
 * build HitStatis rows and pass them through Written, which adds them in order, finishes the
 * writer and returns the whole text. The table tests split that text into lines and compare
 * columns counted in characters; the JSON test parses it back and also looks at the raw output.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <sstream>

#include "ctl/HitListing.h"

namespace {

HitStatis Hit(const std::string& id, const std::string& product) {
    HitStatis hit;
    hit.id = id;
    hit.create_time = "2026-12-16 10:00:00";
    hit.action_id = "17";
    hit.product_name = product;
    hit.user_id = "u" + id;
    return hit;
}

// The whole text that `Writer` makes of `hits`.
template <typename Writer>
std::string Written(const std::vector<HitStatis>& hits) {
    std::ostringstream out;
    Writer writer(out);
    for (const HitStatis& hit : hits) writer.Add(hit);
    writer.Finish();
    return out.str();
}
std::string HitTable(const std::vector<HitStatis>& hits) { return Written<HitTableWriter>(hits); }
std::string HitJson(const std::vector<HitStatis>& hits) { return Written<HitJsonWriter>(hits); }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Characters before `needle` in `line`, counting a UTF-8 sequence as one.
size_t ColumnOf(const std::string& line, const std::string& needle) {
    size_t width = 0;
    const size_t at = line.find(needle);
    // A byte of the form 10xxxxxx continues a UTF-8 character and is not counted: "d\xC3\xA9mo" is
    // five bytes long but four characters wide.
    for (size_t i = 0; i < at; ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++width;
    return width;
}

TEST(HitTable, ColumnsLineUpInCharactersAndEveryHitStaysOnOneLine) {
    // The tab and the newline in the first name must each come out as one question mark; a newline
    // written as it is would give four lines instead of the header and two hits.
    const auto lines = Lines(HitTable({Hit("1", "d\xC3\xA9mo\tline\nbreak"), Hit("12", "plain")}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("id  create_time", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find("d\xC3\xA9mo?line?break"), std::string::npos) << lines[1];
    // user_id is the last column: it starts at the same character in every line.
    EXPECT_EQ(ColumnOf(lines[1], "u1"), ColumnOf(lines[0], "user_id"));
    EXPECT_EQ(ColumnOf(lines[2], "u12"), ColumnOf(lines[0], "user_id"));
    EXPECT_EQ(Lines(HitTable({})).size(), 1u) << "the header alone";
}

// Widths come from the first hits only; a longer value after them is written whole.
TEST(HitTable, ValuesBeyondTheAlignedPartAreNeverCut) {
    std::vector<HitStatis> hits(HitTableWriter::kAlignedHits, Hit("1", "short"));
    // One hit past the aligned ones: all 40 letters must still appear, with the two-space gap
    // before the next column.
    hits.push_back(Hit("2", std::string(40, 'L')));
    const auto lines = Lines(HitTable(hits));
    ASSERT_EQ(lines.size(), hits.size() + 1);
    EXPECT_NE(lines.back().find(std::string(40, 'L') + "  u2"), std::string::npos) << lines.back();
    EXPECT_EQ(ColumnOf(lines[1], "u1"), ColumnOf(lines[0], "user_id"));
}

TEST(HitJson, HoldsEveryColumnExactly) {
    const std::string product = "d\xC3\xA9mo \"q\" \\ \t\x01";
    Json::Value root;
    std::istringstream in(HitJson({Hit("1", product)}));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].size(), 11u);
    EXPECT_EQ(root[0]["product_name"].asString(), product);
    EXPECT_EQ(root[0]["id"].asString(), "1");
    // Hit leaves this field unset. JsonCpp reads an absent member as empty text too, so the count
    // of 11 above is what shows that no column was dropped.
    EXPECT_EQ(root[0]["number"].asString(), "");
    EXPECT_NE(HitJson({Hit("1", product)}).find("d\xC3\xA9mo"), std::string::npos) << "UTF-8 written as it is";
    EXPECT_EQ(HitJson({}), "[]\n");
}

}  // namespace
