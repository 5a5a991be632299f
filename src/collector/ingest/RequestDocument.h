// The body of one upload: a JSON array of strings, each a hit line. Checks it whole before any
// of it is kept, so that a refused document stores nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace collector {

// Why a document is refused; each has a short name for the reply and the metrics.
enum class Refusal {
    None,
    Empty,         // no body
    NotJson,       // not one JSON text (also trailing bytes, or nesting inside the array)
    NotArray,      // a JSON text other than an array
    NotString,     // an element that is not a string
    InvalidUtf8,   // bytes that are not UTF-8, in the body or in an escaped string
    Nul,           // a NUL byte, raw or escaped
    TooManyLines,  // more than the configured number of elements
    LineTooLong,   // an element longer than the configured bound
};
const char* RefusalName(Refusal refusal);

struct DocumentLimits {
    std::size_t maxLines = 1000;
    std::size_t maxLineBytes = 16 * 1024;
};

// Reads `body` into `lines` (in document order). Answers Refusal::None, or why it was refused
// (then `lines` is empty). Never throws for any input.
Refusal ParseRequestDocument(std::string_view body, const DocumentLimits& limits, std::vector<std::string>& lines);

}  // namespace collector
