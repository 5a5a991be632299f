#include "upload/RequestDocumentWriter.h"

#include <stdexcept>

namespace {

void AppendQuoted(std::string& out, const char* begin, const char* end) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    out += '"';
    for (const char* p = begin; p != end; ++p) {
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

std::string WriteRequestDocument(const Json::Value& lines) {
    if (!lines.isArray() && !lines.isNull())
        throw std::invalid_argument("request document: the root is not an array");

    std::string out = "[";
    for (Json::ArrayIndex i = 0; i < lines.size(); ++i) {
        const Json::Value& element = lines[i];
        if (!element.isString()) throw std::invalid_argument("request document: an element is not a string");
        const char* begin = nullptr;
        const char* end = nullptr;
        element.getString(&begin, &end);  // all bytes, zero bytes included
        if (i > 0) out += ',';
        AppendQuoted(out, begin, end);
    }
    out += "]\n";
    return out;
}
