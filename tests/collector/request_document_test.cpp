// What a request document must be: a JSON array of strings of UTF-8 text, within the bounds.
#include <gtest/gtest.h>

#include "collector/ingest/RequestDocument.h"

namespace collector {
namespace {

// The body is a std::string so that a case can hold a raw NUL or 200,000 brackets. The lines are
// what the output must hold afterwards, which is nothing for a refusal.
struct DocumentCase {
    const char* label;
    std::string body;
    Refusal refusal;
    std::vector<std::string> lines;
};

TEST(RequestDocumentTest, AcceptsWhatClientsWriteAndRefusesTheRest) {
    // At most 3 lines of at most 32 bytes, small enough that the last two cases pass each bound by
    // exactly one: four elements give TooManyLines and 33 letters give LineTooLong.
    const DocumentLimits limits{3, 32};
    const DocumentCase cases[] = {
        {"two lines as a run writes them",
         "[\"a$b\",\"c\\\"\\\\\\t\\u001F/\"]\n",
         Refusal::None,
         {"a$b", "c\"\\\t\x1F/"}},
        {"UTF-8 kept", "[\"caf\xC3\xA9\"]\n", Refusal::None, {"caf\xC3\xA9"}},
        {"empty array", "[]", Refusal::None, {}},
        {"empty body", "", Refusal::Empty, {}},
        {"not JSON", "hello", Refusal::NotJson, {}},
        {"trailing bytes", "[\"a\"] x", Refusal::NotJson, {}},
        {"two documents", "[\"a\"][\"b\"]", Refusal::NotJson, {}},
        {"nested array", "[[\"a\"]]", Refusal::NotJson, {}},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), Refusal::NotJson, {}},
        {"object", "{\"a\":\"b\"}", Refusal::NotArray, {}},
        {"string", "\"a\"", Refusal::NotArray, {}},
        {"number element", "[\"a\",1]", Refusal::NotString, {}},
        {"null element", "[null]", Refusal::NotString, {}},
        {"invalid UTF-8", "[\"\xFF\xFE\"]", Refusal::InvalidUtf8, {}},
        {"overlong form", "[\"\xC0\xAF\"]", Refusal::InvalidUtf8, {}},
        {"raw surrogate", "[\"\xED\xA0\x80\"]", Refusal::InvalidUtf8, {}},
        {"escaped lone surrogate", "[\"\\uD800\"]", Refusal::NotJson, {}},
        {"raw NUL", std::string("[\"a\0b\"]", 7), Refusal::Nul, {}},
        {"escaped NUL", "[\"a\\u0000b\"]", Refusal::Nul, {}},
        {"too many lines", "[\"a\",\"b\",\"c\",\"d\"]", Refusal::TooManyLines, {}},
        {"line too long", "[\"" + std::string(33, 'x') + "\"]", Refusal::LineTooLong, {}},
    };
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The output starts with an entry of its own, so a parser that appended to it, or returned
        // early on a refusal without clearing it, would fail the comparison below. Accepted lines
        // replace the old content, and a refused body leaves the vector empty.
        std::vector<std::string> lines{"left over"};
        EXPECT_EQ(ParseRequestDocument(c.body, limits, lines), c.refusal);
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace
}  // namespace collector
