/*
 * Supplies the store tests with matching inputs and with outside results to compare against. The
 * same seed, key and iv constants are turned into binary blocks and into settings text, so a test
 * can use either form and mean the same password settings. Expected ciphertext comes from the
 * openssl command line, and database contents are read by direct SQLite calls. Failures of those
 * two outside helpers are thrown as std::runtime_error, which ends the calling test with the
 * reason.
 */
#include "StoreTestSupport.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "support/HostCommand.h"
#include "support/SystemVfs.h"
#include "support/TempDir.h"

namespace storetest {

// Decodes two digits for each byte: i = 1 reads the digits at 2 and 3, so "11" becomes 0x11. The
// constant must hold twice as many digits as the block has bytes, or std::stoi or substr throws.
AesBlock KeyBlock() {
    AesBlock key{};
    const std::string hex = kKeyHex;
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return key;
}

// Copies character codes without decoding, unlike KeyBlock, so the constant needs at least as many
// characters as the block has bytes.
AesBlock IvBlock() {
    AesBlock iv{};
    for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<unsigned char>(kIv[i]);
    return iv;
}

std::string SettingsText(const std::string& extra) {
    return std::string("# store test settings\n") + "password_seed = " + kSeed + "\n" + "password_key = " + kKeyHex +
           "\n" + "password_iv = " + kIv + "\n" + extra;
}

// Pairs each faulty text with the exact error it must give. It writes no file: the caller does,
// and `path` must be spelled as the loader reports it, since the errors quote it.
std::vector<BrokenSettings> BrokenPasswordSettings(const std::string& path) {
    const std::string seed = std::string("password_seed = ") + kSeed + "\n";
    const std::string key = std::string("password_key = ") + kKeyHex + "\n";
    const std::string iv = std::string("password_iv = ") + kIv + "\n";
    const std::string badSeed = "setting password_seed in " + path + " must be 16 ASCII characters";
    const std::string badKey = "setting password_key in " + path + " must be 32 hexadecimal digits";
    const std::string badIv = "setting password_iv in " + path + " must be 16 ASCII characters";
    // Ordered by kind of fault: a missing setting, a bad seed, key or iv, a repeated name, then a
    // line without an equals sign. Apart from the fault each text is complete, so no other error
    // can come first.
    return {
        {key + iv, "setting password_seed is missing in " + path},
        {seed + iv, "setting password_key is missing in " + path},
        {seed + key, "setting password_iv is missing in " + path},
        {"password_seed = A3E71C05-92FB-7\n" + key + iv, badSeed},
        {"password_seed = A3E71C05-92FB-7E0\n" + key + iv, badSeed},
        {"password_seed = A3E71C05-92FB-\xC3\xA9\n" + key + iv, badSeed},
        {seed + "password_key = 0011\n" + iv, badKey},
        {seed + "password_key = 00112233445566778899aabbccddeef\n" + iv, badKey},
        {seed + "password_key = 00112233445566778899aabbccddeeff00\n" + iv, badKey},
        {seed + "password_key = 0011223344556677 8899aabbccddeef\n" + iv, badKey},
        {seed + "password_key = 00112233445566778899aabbccddeefg\n" + iv, badKey},
        {seed + key + "password_iv = short\n", badIv},
        {seed + key + "password_iv = Tallybook-IV-0000\n", badIv},
        {seed + key + "password_iv =\n", badIv},
        {seed + key + iv + iv, "setting password_iv is given twice in " + path},
        {SettingsText("statistics_url\n"), "line 5 of " + path + " is not a \"name = value\" line"},
    };
}

std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: a byte such as 0xE9 in a signed char would be negative and index
    // before the table. Here it gives 14 and 9, hence "e9".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Both key and iv are passed in hexadecimal, so a plain-text iv has to go through ToHex first.
// Padding is left on, as openssl does by default: 16 bytes of data give 32 bytes of ciphertext.
std::vector<unsigned char> OpensslAesCbc(const std::string& keyHex, const std::string& ivHex, const std::string& data) {
    // Holds both files until the function returns; the result is a copy and does not need them.
    testsupport::TempDir dir;
    const auto in = dir.path() / "plain.bin";
    const auto out = dir.path() / "cipher.bin";
    testsupport::WriteFileBytes(in, data);
    const std::string command = "openssl enc -aes-128-cbc -K " + keyHex + " -iv " + ivHex + " -in '" +
                                testsupport::HostPath(in) + "' -out '" + testsupport::HostPath(out) + "'";
    int status = 0;
    testsupport::RunHostCommand(command, &status);
    if (status != 0) throw std::runtime_error("openssl failed: " + command);
    const std::string cipher = testsupport::ReadFileBytes(out);
    return std::vector<unsigned char>(cipher.begin(), cipher.end());
}

// Returns one string per row with the columns joined by a bar, so a row of 1, null and x reads
// "1|NULL|x". Only the first statement in `sql` is run.
std::vector<std::string> PlainQuery(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* raw = nullptr;
    // Read-only, so a wrong path is an error and does not create an empty database.
    const int opened = sqlite3_open_v2(file.string().c_str(), &raw, SQLITE_OPEN_READONLY, testsupport::kSystemVfs);
    // Owned before the result is checked, because SQLite usually hands back a handle even when
    // opening fails, and that must be closed too.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &rawStatement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(raw));
    // Declared after db so that it is finalized first; sqlite3_close refuses to close a connection
    // that still has statements.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(rawStatement, sqlite3_finalize);
    std::vector<std::string> rows;
    int result;
    while ((result = sqlite3_step(rawStatement)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(rawStatement); ++i) {
            if (i > 0) row += '|';
            const unsigned char* text = sqlite3_column_text(rawStatement, i);
            row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
        }
        rows.push_back(row);
    }
    // The loop also stops on an error, and only SQLITE_DONE means every row was read. Otherwise
    // the rows gathered so far are discarded.
    if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw));
    return rows;
}

}  // namespace storetest
