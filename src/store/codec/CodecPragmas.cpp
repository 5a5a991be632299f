#include "store/codec/CodecPragmas.h"

#include <string>

#include "store/codec/CodecKeying.h"
#include "store/codec/HexText.h"

namespace codec {
namespace {

bool Named(const char* name, const char* expected) { return sqlite3_stricmp(name, expected) == 0; }

int Fail(char** args, int rc, const char* message) {
    // SQLite releases this message with sqlite3_free, so it must come from sqlite3_mprintf.
    args[0] = sqlite3_mprintf("%s", message);
    return rc;
}

// The index under which the connection knows `file`.
int IndexOfFile(sqlite3* db, CodecFile* file) {
    for (int i = 0; const char* name = sqlite3_db_name(db, i); ++i) {
        sqlite3_file* candidate = nullptr;
        // Index 1 is the temp database, which DatabaseFile never treats as encrypted either.
        if (i != 1 && sqlite3_file_control(db, name, SQLITE_FCNTL_FILE_POINTER, &candidate) == SQLITE_OK &&
            candidate == &file->base)
            return i;
    }
    return -1;
}

}  // namespace

int HandleCodecPragma(CodecFile* file, char** args) {
    const char* name = args[1];
    const char* value = args[2];
    if (name == nullptr) return SQLITE_NOTFOUND;

    if (Named(name, "journal_mode")) {
        const PageCodec* codec = file->state->codec.get();
        // RekeyDatabase refuses a database already in WAL mode, so the combination is barred from
        // both sides.
        if (value && Named(value, "wal") && codec && codec->encrypting)
            return Fail(args, SQLITE_ERROR, "WAL journal mode is not available for an encrypted database");
        return SQLITE_NOTFOUND;
    }

    const bool hex = Named(name, "hexkey") || Named(name, "hexrekey");
    const bool key = Named(name, "key") || Named(name, "hexkey");
    const bool rekey = Named(name, "rekey") || Named(name, "hexrekey");
    if (!key && !rekey) return SQLITE_NOTFOUND;
    // Without a value the pragma asks for nothing; in particular "PRAGMA rekey" must not decrypt.
    if (value == nullptr) return SQLITE_OK;

    std::string bytes;
    if (hex && !DecodeHex(value, bytes)) return Fail(args, SQLITE_ERROR, "hex key expected");
    if (!hex) bytes = value;
    // An empty value becomes a null key: keying then changes nothing, but rekeying writes an
    // encrypted database back in the clear.
    const void* keyBytes = bytes.empty() ? nullptr : bytes.data();
    const int keySize = static_cast<int>(bytes.size());

    if (key) return KeyDatabaseFile(file, keyBytes, keySize);

    sqlite3* db = file->state->connection;
    const int index = db ? IndexOfFile(db, file) : -1;
    if (index < 0) return Fail(args, SQLITE_ERROR, "rekey is not available for this database");
    const int rc = RekeyDatabase(db, index, keyBytes, keySize);
    if (rc != SQLITE_OK) args[0] = sqlite3_mprintf("%s", sqlite3_errmsg(db));
    return rc;
}

}  // namespace codec
