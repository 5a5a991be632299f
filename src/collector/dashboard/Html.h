// Text that goes into the dashboard's pages and links. Every value that came from a client
// (product names, versions, channels, actions, whole lines) passes through Escape before it
// reaches a page, and through UrlEncode before it reaches a link: it is shown as the characters
// it holds, never read as markup. None of these fail.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace collector {

// `text` made safe for HTML (and SVG) text and for a quoted attribute value: & < > " ' become
// character references; control characters other than tab and line feed become U+FFFD; bytes
// that are not UTF-8 are replaced by U+FFFD as well.
std::string Escape(std::string_view text);

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (for a query-string value).
std::string UrlEncode(std::string_view text);

// The query string of a target ("a=1&b=x%20y"), decoded ('+' is a space). A name given twice
// keeps its first value; a malformed escape is taken literally.
std::map<std::string, std::string> ParseQuery(std::string_view query);
std::string UrlDecode(std::string_view text);

}  // namespace collector
