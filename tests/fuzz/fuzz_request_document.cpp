// The request-document writer on any lines: its output parses back with JsonCpp (strictly) to
// an array of exactly those lines, byte for byte.
#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "upload/RequestDocumentWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Lines are separated by a zero byte; any other byte, a line feed included, is line content.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            lines.emplace_back();
        else
            lines.back() += static_cast<char>(data[i]);
    }
    const std::string document = WriteRequestDocument(lines);
    if (document.empty() || document.back() != '\n') std::abort();

    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    if (!reader->parse(document.data(), document.data() + document.size(), &parsed, &errors)) std::abort();
    if (!parsed.isArray() || parsed.size() != lines.size()) std::abort();
    for (Json::ArrayIndex i = 0; i < parsed.size(); ++i)
        if (!parsed[i].isString() || parsed[i].asString() != lines[i]) std::abort();
    return 0;
}
