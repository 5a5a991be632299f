#include "ctl/HitListing.h"

#include <json/value.h>
#include <json/writer.h>

#include <array>
#include <memory>
#include <sstream>

#include "hit/HitColumns.h"

namespace {

std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
    return width;
}

}  // namespace

std::string HitTable(const std::vector<HitStatis>& hits) {
    using Row = std::array<std::string, kHitColumns.size()>;
    std::vector<Row> rows;
    Row header;
    for (size_t i = 0; i < kHitColumns.size(); ++i) header[i] = kHitColumns[i].name;
    rows.push_back(header);
    for (const HitStatis& hit : hits) {
        Row row;
        for (size_t i = 0; i < kHitColumns.size(); ++i) row[i] = Printable(hit.*kHitColumns[i].field);
        rows.push_back(row);
    }
    std::array<size_t, kHitColumns.size()> widths {};
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));

    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - DisplayWidth(row[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::string HitJson(const std::vector<HitStatis>& hits) {
    Json::Value array(Json::arrayValue);
    for (const HitStatis& hit : hits) {
        Json::Value object(Json::objectValue);
        for (const HitColumn& column : kHitColumns) object[column.name] = hit.*column.field;
        array.append(object);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, array) + "\n";
}
