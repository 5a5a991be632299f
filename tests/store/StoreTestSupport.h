// Helpers shared by the store tests: settings files and plain access to database files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "store/DbPassword.h"
#include "support/SqliteHeader.h"

namespace storetest {

// The settings used by the store tests. Under this key and vector the derived password has a
// zero byte at offset 10, so a password cut at its first zero byte would not open the file.
inline constexpr const char* kSeed = "A3E71C05-92FB-7E";
inline constexpr const char* kKeyHex = "00112233445566778899aabbccdd0000";
inline constexpr const char* kIv = "Tallybook-IV-000";

AesBlock KeyBlock();
AesBlock IvBlock();

// A settings file with the three password settings, plus `extra` lines.
std::string SettingsText(const std::string& extra = {});

// Settings files whose password settings are refused, each with the error the reader names;
// `path` is where the settings file lies.
struct BrokenSettings {
    std::string text;
    std::string error;
};
std::vector<BrokenSettings> BrokenPasswordSettings(const std::string& path);

// Runs `openssl enc -aes-128-cbc` on `data` under the hex key and vector; the ciphertext.
std::vector<unsigned char> OpensslAesCbc(const std::string& keyHex, const std::string& ivHex, const std::string& data);
std::string ToHex(const std::string& bytes);

// The first 16 bytes of an SQLite file in the clear.
using testsupport::kSqliteHeader;

// Reads rows of a plain database file through SQLite's own file-system layer (testsupport::kSystemVfs), bypassing
// any encryption: each row's columns joined by '|'. Throws std::runtime_error on failure.
std::vector<std::string> PlainQuery(const std::filesystem::path& file, const std::string& sql);

}  // namespace storetest
