/*
 * Prints hits one at a time as table or JSON, driven by kHitColumns. The table writer holds back
 * its first rows until it knows the column widths, then streams; the JSON writer streams from the
 * first hit. Both need one Finish after the last Add, or output stays held or unclosed.
 */
#include "ctl/HitListing.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <sstream>

#include "hit/HitColumns.h"

namespace {

// Replacement is byte for byte: a tab becomes one '?'. The unsigned cast keeps UTF-8 bytes from
// 0x80 up from comparing as negative.
std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t DisplayWidth(const std::string& text) {
    // "é" is the two bytes C3 A9; only C3 counts, so its width is 1.
    size_t width = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
    return width;
}

}  // namespace

HitTableWriter::HitTableWriter(std::ostream& out) : out_(out) {
    Row header;
    for (size_t i = 0; i < kHitColumns.size(); ++i) header[i] = kHitColumns[i].name;
    held_.push_back(header);
}

void HitTableWriter::Add(const HitStatis& hit) {
    Row row;
    for (size_t i = 0; i < kHitColumns.size(); ++i) row[i] = Printable(hit.*kHitColumns[i].field);
    if (aligned_) {
        WriteRow(row);
        return;
    }
    held_.push_back(std::move(row));
    // The header is one of the held rows, so this becomes true at the 1000th hit, with 1001 rows.
    if (held_.size() > kAlignedHits) WriteHeld();
}

void HitTableWriter::Finish() {
    if (!aligned_) WriteHeld();
}

void HitTableWriter::WriteHeld() {
    for (const Row& row : held_)
        for (size_t i = 0; i < row.size(); ++i) widths_[i] = std::max(widths_[i], DisplayWidth(row[i]));
    aligned_ = true;
    for (const Row& row : held_) WriteRow(row);
    held_.clear();
    held_.shrink_to_fit();
}

void HitTableWriter::WriteRow(const Row& row) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
        line += row[i];
        const size_t width = DisplayWidth(row[i]);
        // In a column 10 wide, a value of 4 gets 8 blanks and one of 14 gets 2; the max keeps the
        // unsigned subtraction from wrapping.
        if (i + 1 < row.size()) line += std::string(std::max(widths_[i], width) - width + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out_ << line << '\n';
}

HitJsonWriter::HitJsonWriter(std::ostream& out) : out_(out) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    writer_.reset(builder.newStreamWriter());
}

// Defined here because the header only declares Json::StreamWriter, and unique_ptr needs the full
// type to delete it.
HitJsonWriter::~HitJsonWriter() = default;

void HitJsonWriter::Add(const HitStatis& hit) {
    Json::Value object(Json::objectValue);
    for (const HitColumn& column : kHitColumns) object[column.name] = hit.*column.field;
    std::ostringstream text;
    writer_->write(object, &text);
    // One level deeper than the array's brackets.
    std::string indented = "  ";
    for (char c : text.str()) {
        indented += c;
        // Line feeds inside values are escaped in JSON, so only layout is indented.
        if (c == '\n') indented += "  ";
    }
    out_ << (first_ ? "[\n" : ",\n") << indented;
    first_ = false;
}

void HitJsonWriter::Finish() { out_ << (first_ ? "[]\n" : "\n]\n"); }
