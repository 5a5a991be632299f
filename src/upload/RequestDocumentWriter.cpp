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

std::string WriteRequestDocument(const nlohmann::json& lines) {
    if (!lines.is_array() && !lines.is_null())
        throw std::invalid_argument("request document: the root is not an array");

    std::string out = "[";
    if (lines.is_array()) {
        bool first = true;
        for (const nlohmann::json& element : lines) {
            if (!element.is_string()) throw std::invalid_argument("request document: an element is not a string");
            const std::string& text = element.get_ref<const std::string&>();  // all bytes, zero bytes included
            if (!first) out += ',';
            first = false;
            AppendQuoted(out, text.data(), text.data() + text.size());
        }
    }
    out += "]\n";
    return out;
}
