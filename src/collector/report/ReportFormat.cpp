/*
 * Renders report rows as JSON, CSV or an aligned table, and parses the key list and days that a
 * report is asked for with. FormatReport expects the keys of each row in the order and number of
 * `by`. Client values pass through the escaping that suits the output: Csv doubles quotes,
 * ForTerminal spells out control characters, and the JSON writer escapes its own strings.
 */
#include "collector/report/ReportFormat.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "collector/ingest/HitLine.h"
#include "platform/Utf8.h"

namespace collector {

namespace {

// A value for a terminal: control characters and bytes that are not UTF-8 shown as \xNN.
std::string ForTerminal(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        const auto byte = static_cast<unsigned char>(value[i]);
        char32_t cp = 0;
        bool valid = false;
        const std::size_t length = platform::utf8::DecodeOne(value, i, cp, valid);
        // The last test catches the control characters U+0080 to U+009F, which are valid UTF-8:
        // U+009B is the bytes C2 9B and comes out as "\xC2\x9B". A line feed becomes "\x0A", so a
        // value cannot break its table row.
        if (!valid || byte < 0x20 || byte == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
            for (std::size_t k = 0; k < length; ++k) {
                static constexpr char kDigits[] = "0123456789ABCDEF";
                const auto b = static_cast<unsigned char>(value[i + k]);
                out += "\\x";
                out += kDigits[b >> 4];
                out += kDigits[b & 15];
            }
        } else {
            out.append(value, i, length);
        }
        i += length;
    }
    return out;
}

// Display width: one column per code point (good enough for aligning Latin text).
std::size_t Width(const std::string& text) {
    std::size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9 and counts
    // one.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Quotes the value whether it needs it or not and doubles quotes inside: a"b becomes "a""b".
// Commas and line breaks then need no care of their own.
std::string Csv(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Borrows the date check of IsHitTime by adding midnight, so "2023-02-29" is refused as a day that
// does not exist.
bool IsDay(const std::string& text) { return text.size() == 10 && IsHitTime(text + " 00:00:00"); }

// An empty text gives false, as no key is read. After false, `keys` may still hold the names read
// before the bad one.
bool ParseCountKeys(const std::string& text, std::vector<CountKey>& keys) {
    keys.clear();
    std::istringstream in(text);
    std::string name;
    while (std::getline(in, name, ',')) {
        const auto found = std::find(kCountKeyNames.begin(), kCountKeyNames.end(), name);
        if (found == kCountKeyNames.end()) return false;
        // The position in kCountKeyNames is the key's value, so that array must keep the order of
        // the CountKey enumerators.
        const auto key = static_cast<CountKey>(found - kCountKeyNames.begin());
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
        keys.push_back(key);
    }
    return !keys.empty();
}

std::string FormatReport(const std::vector<CountKey>& by, const std::vector<ReportRow>& rows, ReportFormat format) {
    std::vector<std::string> header;
    for (CountKey key : by) header.push_back(kCountKeyNames[static_cast<std::size_t>(key)]);
    std::ostringstream out;
    switch (format) {
        case ReportFormat::Json: {
            Json::Value array(Json::arrayValue);
            for (const ReportRow& row : rows) {
                Json::Value object(Json::objectValue);
                // jsoncpp keeps an object's members sorted by name, so they are written in that
                // order and not in the order of `by`.
                for (std::size_t i = 0; i < by.size(); ++i) object[header[i]] = row.keys[i];
                object["hits"] = Json::Int64(row.hits);
                object["machines"] = Json::Int64(row.machines);
                array.append(object);
            }
            Json::StreamWriterBuilder builder;
            builder["indentation"] = "";
            builder["emitUTF8"] = true;
            return Json::writeString(builder, array) + "\n";
        }
        case ReportFormat::Csv: {
            for (const std::string& name : header) out << name << ",";
            // CSV lines end in CRLF. The column names come from the fixed list and go unquoted.
            out << "hits,machines\r\n";
            for (const ReportRow& row : rows) {
                for (const std::string& value : row.keys) out << Csv(value) << ",";
                out << row.hits << "," << row.machines << "\r\n";
            }
            return out.str();
        }
        case ReportFormat::Table: {
            header.push_back("hits");
            header.push_back("machines");
            std::vector<std::vector<std::string>> cells;
            for (const ReportRow& row : rows) {
                std::vector<std::string> line;
                for (const std::string& value : row.keys) line.push_back(ForTerminal(value));
                line.push_back(std::to_string(row.hits));
                line.push_back(std::to_string(row.machines));
                cells.push_back(std::move(line));
            }
            std::vector<std::size_t> widths;
            for (const std::string& name : header) widths.push_back(Width(name));
            // Widths are measured on the escaped text, since that is what gets printed. Taking the
            // largest of header and cells also keeps the subtraction in `emit` from going below
            // zero.
            for (const auto& line : cells)
                for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], Width(line[i]));
            auto emit = [&](const std::vector<std::string>& line) {
                for (std::size_t i = 0; i < line.size(); ++i) {
                    // The last two columns are the counts and are aligned right: under "hits", 12
                    // prints as "  12". Key columns are padded on the right.
                    const bool number = i + 2 >= line.size();
                    const std::string pad(widths[i] - Width(line[i]), ' ');
                    out << (i ? "  " : "") << (number ? pad + line[i] : line[i] + (i + 1 < line.size() ? pad : ""));
                }
                out << "\n";
            };
            emit(header);
            for (const auto& line : cells) emit(line);
            if (cells.empty()) out << "(no hits in this period)\n";
            return out.str();
        }
    }
    return {};
}

}  // namespace collector
