// The codec under SQLite on any store and hot journal: a keyed connection opens the bytes (after
// playing back the journal, when one comes with them), checks, reads, inserts and deletes. Any
// answer is fine; a crash, a sanitizer report or a hang is not.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "CodecStoreInput.h"
#include "FuzzScratch.h"
#include "store/codec/CodecVfs.h"

namespace {

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Run(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        for (int steps = 0; steps < 10000 && sqlite3_step(stmt) == SQLITE_ROW; ++steps) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) sqlite3_column_text(stmt, i);
        }
    }
    sqlite3_finalize(stmt);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sqlite3_config(SQLITE_CONFIG_LOG, nullptr, nullptr);
    return RegisterCodecVfs() == SQLITE_OK ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<unsigned char> password = fuzzsupport::SeedStorePassword();
    static const std::string path = (fuzzsupport::ScratchFolder() / "Zodirir_ivu.db").string();
    static const std::string journal = path + "-journal";

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find(fuzzsupport::kJournalSeparator);
    WriteFile(path, input.substr(0, split));
    std::remove(journal.c_str());
    if (split != std::string_view::npos)
        WriteFile(journal, input.substr(split + fuzzsupport::kJournalSeparator.size()));

    sqlite3* db = nullptr;
    if (OpenCodecConnection(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW) == SQLITE_OK) {
        sqlite3_exec(db, "PRAGMA temp_store=MEMORY; PRAGMA secure_delete=ON;", nullptr, nullptr, nullptr);
        if (sqlite3_key_v2(db, "main", password.data(), static_cast<int>(password.size())) == SQLITE_OK) {
            Run(db, "PRAGMA integrity_check");
            Run(db, "SELECT * FROM StatisOperationTable LIMIT 100");
            Run(db, "INSERT INTO StatisOperationTable(action_id,uuid) VALUES('17','fuzz')");
            Run(db, "DELETE FROM StatisOperationTable WHERE id IN (1,2,3)");
        }
    }
    sqlite3_close(db);
    return 0;
}
