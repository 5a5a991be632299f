// The three installation settings from which the database password is derived, read and checked.
#pragma once

#include <string>
#include <vector>

#include "files/InstallSettings.h"
#include "store/DbPassword.h"

struct PasswordSettings {
    std::string seed;  // password_seed: 16 printable ASCII characters
    AesBlock key{};    // password_key: 32 hexadecimal digits
    AesBlock iv{};     // password_iv: 16 printable ASCII characters, used as their bytes
};

// Takes the three settings from `settings`. On failure returns false and sets `error` to a
// text naming the wrong or missing setting and the file that was read (never a value).
bool ReadPasswordSettings(const InstallSettings& settings, PasswordSettings& out, std::string& error);

// Derives the 32-byte database password from `settings`. On failure returns false with
// `error` as above.
bool DatabasePasswordFrom(const InstallSettings& settings, std::vector<unsigned char>& password, std::string& error);
// The same from the run's installation settings (InstallSettings::Current).
bool LoadDatabasePassword(std::vector<unsigned char>& password, std::string& error);
