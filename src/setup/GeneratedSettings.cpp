/*
 * Builds the settings file's text in memory; saving it is left to the caller. GenerateSettingsText
 * calls Draw for the seed, the key and the IV in turn, and Draw pulls bytes from the caller's
 * source in blocks of 64. A source failure at any of the three stops there and yields no text, so
 * a partly filled set of values is never returned.
 */
#include "setup/GeneratedSettings.h"

#include <array>

namespace setup {
namespace {

constexpr std::string_view kUpperHex = "0123456789ABCDEF";
constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::string_view kAlphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Draws `count` characters of `alphabet` from `random`. Bytes at or above the largest multiple
// of the alphabet's size are thrown away, so that every character is equally likely.
bool Draw(const RandomSource& random, std::string_view alphabet, std::size_t count, std::string& out) {
    // With 62 characters 256 % 62 is 8, so the limit is 248: bytes 248 to 255 would otherwise give
    // A to H a fifth chance. With 16 characters the limit is 256 and no byte is dropped.
    const unsigned limit = 256 - 256 % alphabet.size();
    std::array<uint8_t, 64> bytes{};
    // Starting at the end makes the first pass fill the buffer.
    std::size_t used = bytes.size();
    while (count > 0) {
        if (used == bytes.size()) {
            if (!random(bytes.data(), bytes.size())) return false;
            used = 0;
        }
        const uint8_t byte = bytes[used++];
        if (byte >= limit) continue;
        out += alphabet[byte % alphabet.size()];
        --count;
    }
    return true;
}

}  // namespace

std::optional<std::string> GenerateSettingsText(const RandomSource& random, std::string_view machine) {
    std::string seed, key, iv;
    if (!Draw(random, kUpperHex, 14, seed) || !Draw(random, kLowerHex, 32, key) || !Draw(random, kAlphanumeric, 16, iv))
        return std::nullopt;
    seed = seed.substr(0, 8) + "-" + seed.substr(8, 4) + "-" + seed.substr(12, 2);
    std::string text;
    text += "# Tallybook installation settings, generated on ";
    text += machine;
    text +=
        " when the package was installed.\n"
        "# See tallybook.conf(5). Every run that shares the store needs these same three values:\n"
        "# the store cannot be read under other ones. Keep a copy; do not change them.\n";
    text += "password_seed = " + seed + "\n";
    text += "password_key = " + key + "\n";
    text += "password_iv = " + iv + "\n";
    text +=
        "\n"
        "# Statistics collection URL; without it the URL compiled into the program is used.\n"
        "# statistics_url = https://stats.example.org/docshift/actionid\n";
    return text;
}

}  // namespace setup
