#include "ctl/HitListing.h"

#include <json/value.h>
#include <json/writer.h>

#include <array>
#include <memory>
#include <sstream>

namespace {

constexpr std::array<const char*, 11> kColumns {"id",      "create_time", "action_id", "number",
                                                "value",   "uuid",        "mac",       "version",
                                                "channel", "product_name", "user_id"};

std::array<const std::string*, 11> Fields(const HitStatis& hit) {
    return {&hit.id,   &hit.create_time, &hit.action_id, &hit.number,       &hit.value,  &hit.uuid,
            &hit.mac, &hit.version,     &hit.channel,   &hit.product_name, &hit.user_id};
}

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
    std::vector<std::array<std::string, 11>> rows;
    std::array<std::string, 11> header;
    for (size_t i = 0; i < kColumns.size(); ++i) header[i] = kColumns[i];
    rows.push_back(header);
    for (const HitStatis& hit : hits) {
        std::array<std::string, 11> row;
        const auto fields = Fields(hit);
        for (size_t i = 0; i < fields.size(); ++i) row[i] = Printable(*fields[i]);
        rows.push_back(row);
    }
    std::array<size_t, 11> widths {};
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
        const auto fields = Fields(hit);
        for (size_t i = 0; i < fields.size(); ++i) object[kColumns[i]] = *fields[i];
        array.append(object);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, array) + "\n";
}
