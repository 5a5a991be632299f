/*
 * Turns an upload's body into lines, or into the one reason for refusing it. Parse runs the checks
 * on raw bytes first, then reads the JSON, then checks each decoded string. ParseRequestDocument
 * wraps it so that a refusal halfway through leaves no lines behind.
 */
#include "collector/ingest/RequestDocument.h"

#include <json/json.h>

#include <memory>

#include "platform/Utf8.h"

namespace collector {

// The names go out in the reply ("refused: nul") and label the refusal metric, so renaming one
// changes both.
const char* RefusalName(Refusal refusal) {
    switch (refusal) {
        case Refusal::None: return "none";
        case Refusal::Empty: return "empty";
        case Refusal::NotJson: return "not_json";
        case Refusal::NotArray: return "not_array";
        case Refusal::NotString: return "not_string";
        case Refusal::InvalidUtf8: return "invalid_utf8";
        case Refusal::Nul: return "nul";
        case Refusal::TooManyLines: return "too_many_lines";
        case Refusal::LineTooLong: return "line_too_long";
    }
    return "unknown";
}

namespace {

Refusal Parse(std::string_view body, const DocumentLimits& limits, std::vector<std::string>& lines) {
    if (body.empty()) return Refusal::Empty;
    if (body.find('\0') != std::string_view::npos) return Refusal::Nul;
    if (!platform::utf8::IsWellFormed(body)) return Refusal::InvalidUtf8;

    Json::CharReaderBuilder builder;
    // Must come before the settings below, since it replaces the whole set; strictRoot, which it
    // turns on, is turned off again there.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["stackLimit"] = 2;  // the array and nothing inside it
    builder["allowSpecialFloats"] = false;
    builder["strictRoot"] = false;  // any JSON text is read, so that one that is no array is told as such
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) return Refusal::NotJson;
    } catch (const std::exception&) {  // the nesting bound is reported by an exception
        return Refusal::NotJson;
    }
    if (!root.isArray()) return Refusal::NotArray;
    // Checked before any line is copied. An empty array passes all the checks and gives no lines.
    if (root.size() > limits.maxLines) return Refusal::TooManyLines;
    lines.reserve(root.size());
    for (const Json::Value& element : root) {
        if (!element.isString()) return Refusal::NotString;
        const char* begin = nullptr;
        const char* end = nullptr;
        // The pointer pair gives the full length, so a NUL inside the string stays visible to the
        // check below.
        element.getString(&begin, &end);
        const std::string_view line(begin, static_cast<std::size_t>(end - begin));
        if (line.size() > limits.maxLineBytes) return Refusal::LineTooLong;
        if (line.find('\0') != std::string_view::npos) return Refusal::Nul;
        if (!platform::utf8::IsWellFormed(line)) return Refusal::InvalidUtf8;
        lines.emplace_back(line);
    }
    return Refusal::None;
}

}  // namespace

Refusal ParseRequestDocument(std::string_view body, const DocumentLimits& limits, std::vector<std::string>& lines) {
    lines.clear();
    const Refusal refusal = Parse(body, limits, lines);
    if (refusal != Refusal::None) lines.clear();
    return refusal;
}

}  // namespace collector
