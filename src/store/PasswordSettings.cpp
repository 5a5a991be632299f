/*
 * Turns three settings texts into the database password in two stages: the texts are checked and
 * converted into a PasswordSettings, then the seed is encrypted under the key and IV. The first
 * failure stops the work and sets the error text.
 */
#include "store/PasswordSettings.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "store/codec/HexText.h"

namespace {

constexpr std::size_t kTextLength = 16;
// A 16-character seed fills one AES block and PKCS#7 adds a full block of padding: 16 + 16 = 32.
constexpr std::size_t kPasswordLength = 32;

bool IsPrintableAscii(const std::string& text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// A 16-character printable ASCII setting, or an error naming it.
bool ReadAsciiSetting(const InstallSettings& settings, const char* name, std::string& out, std::string& error) {
    const std::optional<std::string> value = settings.Get(name);
    if (!value) {
        error = std::string("setting ") + name + " is missing in " + settings.path();
        return false;
    }
    if (value->size() != kTextLength || !IsPrintableAscii(*value)) {
        error = std::string("setting ") + name + " in " + settings.path() + " must be 16 ASCII characters";
        return false;
    }
    out = *value;
    return true;
}

}  // namespace

bool ReadPasswordSettings(const InstallSettings& settings, PasswordSettings& out, std::string& error) {
    // Tested first, since a file that failed to load holds no values and would otherwise be
    // reported as a missing setting.
    if (!settings.ok()) {
        error = settings.error();
        return false;
    }
    PasswordSettings result;
    if (!ReadAsciiSetting(settings, "password_seed", result.seed, error)) return false;

    const std::optional<std::string> key = settings.Get("password_key");
    if (!key) {
        error = "setting password_key is missing in " + settings.path();
        return false;
    }
    std::string keyBytes;
    // The length test keeps the unchecked copy below in bounds: 32 digits decode to 16 bytes, the
    // size of the key array.
    if (key->size() != 2 * result.key.size() || !codec::DecodeHex(*key, keyBytes)) {
        error = "setting password_key in " + settings.path() + " must be 32 hexadecimal digits";
        return false;
    }
    std::copy(keyBytes.begin(), keyBytes.end(), result.key.begin());

    std::string iv;
    if (!ReadAsciiSetting(settings, "password_iv", iv, error)) return false;
    for (std::size_t i = 0; i < result.iv.size(); ++i) result.iv[i] = static_cast<unsigned char>(iv[i]);

    // Assigned last, so a failure above leaves `out` as the caller had it.
    out = result;
    return true;
}

bool LoadDatabasePassword(std::vector<unsigned char>& password, std::string& error) {
    return DatabasePasswordFrom(InstallSettings::Current(), password, error);
}

bool DatabasePasswordFrom(const InstallSettings& installSettings, std::vector<unsigned char>& password,
                          std::string& error) {
    PasswordSettings settings;
    if (!ReadPasswordSettings(installSettings, settings, error)) return false;
    password = DerivePassword(settings.seed, settings.key, settings.iv);
    // Also catches a failed encryption, which gives an empty vector.
    if (password.size() != kPasswordLength) {
        error = "the database password could not be derived";
        return false;
    }
    return true;
}
