// Installation settings generated on the machine: the three password values drawn from a random
// source, in the same form and layout as the Debian package's install step writes them. Used by
// the Windows installer's helper (tallybook-setup); the text is plain "name = value" lines that
// InstallSettings reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

// Fills `size` bytes at `data`; false when the source fails.
using RandomSource = std::function<bool(uint8_t* data, std::size_t size)>;

// The settings file text: a comment naming `machine`, then
//   password_seed = 8-4-2 upper-case hexadecimal digits ("0F3A9C21-77B0-4E"), 16 characters,
//   password_key  = 32 lower-case hexadecimal digits,
//   password_iv   = 16 letters and digits,
// and the statistics URL as a comment. Every character is drawn without bias (a byte that
// would favour part of an alphabet is drawn again). Nullopt when `random` fails.
std::optional<std::string> GenerateSettingsText(const RandomSource& random, std::string_view machine);

}  // namespace setup
