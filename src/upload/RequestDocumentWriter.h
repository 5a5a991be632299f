// The writer of the upload request document: a compact JSON array of strings whose bytes
// are escaped exactly as the statistics server expects.
#pragma once

#include <string>
#include <vector>

// Writes `lines` as a JSON array of strings: "[" then the quoted strings separated by "," then "]"
// and one line feed. Inside a string a double quote and a backslash are escaped by a backslash; the
// bytes 0x08, 0x0C, 0x0A, 0x0D and 0x09 become \b, \f, \n, \r and \t; every other byte below 0x20
// becomes \u00XX with upper-case hexadecimal digits; all other bytes (the slash, 0x7F, UTF-8
// sequences) are copied unchanged. Cannot fail.
std::string WriteRequestDocument(const std::vector<std::string>& lines);
