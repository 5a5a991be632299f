// Hexadecimal text to bytes, for keys given as hex (the hexkey pragmas, the settings file).
#pragma once

#include <string>
#include <string_view>

namespace codec {

// Decodes pairs of hexadecimal digits (either case) into `bytes`; false for an odd length or
// any other character.
bool DecodeHex(std::string_view text, std::string& bytes);

}  // namespace codec
