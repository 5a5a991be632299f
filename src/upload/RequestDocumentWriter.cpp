/*
 * Builds the JSON text by hand, byte by byte, in a single growing string: the array is laid out by
 * WriteRequestDocument, and each line passes through AppendQuoted.
 */
#include "upload/RequestDocumentWriter.h"

namespace {

void AppendQuoted(std::string& out, const std::string& text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    out += '"';
    for (const char* p = text.data(); p != text.data() + text.size(); ++p) {
        // Unsigned, since a plain char may be negative from 0x80 up and would then pass the test
        // below 0x20, turning UTF-8 bytes into escapes.
        const auto byte = static_cast<unsigned char>(*p);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHexDigits[byte >> 4];
                    out += kHexDigits[byte & 0x0F];
                } else {
                    out += *p;
                }
        }
    }
    out += '"';
}

}  // namespace

// No lines give "[]" and the line feed.
std::string WriteRequestDocument(const std::vector<std::string>& lines) {
    std::string out = "[";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += ',';
        AppendQuoted(out, lines[i]);  // all bytes, zero bytes included
    }
    out += "]\n";
    return out;
}
