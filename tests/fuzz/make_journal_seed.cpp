// Makes a seed for fuzz_codec_store from a keyed store made by the program: the store's bytes,
// the separator and the bytes of a hot rollback journal, copied while a delete of every row is
// still uncommitted. Usage: make_journal_seed <store> <seed file to write>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "CodecStoreInput.h"
#include "store/codec/CodecVfs.h"

namespace {

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_journal_seed <store> <seed>\n";
        return 2;
    }
    const std::string work = std::string(argv[2]) + ".work.db";
    std::filesystem::copy_file(argv[1], work, std::filesystem::copy_options::overwrite_existing);
    const std::vector<unsigned char> password = fuzzsupport::SeedStorePassword();
    sqlite3* db = nullptr;
    if (OpenCodecConnection(work.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) != SQLITE_OK ||
        sqlite3_key_v2(db, "main", password.data(), static_cast<int>(password.size())) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN; DELETE FROM StatisOperationTable;", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        std::cerr << "cannot open the store: " << sqlite3_errmsg(db) << "\n";
        return 1;
    }
    std::ofstream(argv[2], std::ios::binary)
        << Bytes(work) << fuzzsupport::kJournalSeparator << Bytes(work + "-journal");
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::filesystem::remove(work);
    return 0;
}
