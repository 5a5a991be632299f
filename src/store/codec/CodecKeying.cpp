#include "store/codec/CodecKeying.h"

#include <cstring>
#include <memory>
#include <new>

#include "store/codec/CodecVfs.h"

namespace codec {
namespace {

class ConnectionLock {
public:
    explicit ConnectionLock(sqlite3* db) : mutex_(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(mutex_); }
    ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    sqlite3_mutex* mutex_;
};

// The codec VFS file of database `index`; null for in-memory and temporary databases and for
// files of other VFSes, which are never encrypted.
CodecFile* DatabaseFile(sqlite3* db, int index) {
    const char* name = sqlite3_db_name(db, index);
    sqlite3_file* file = nullptr;
    if (name == nullptr || index == 1 || sqlite3_file_control(db, name, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK)
        return nullptr;
    return AsCodecDatabase(file);
}

bool IsWalMode(sqlite3* db, const char* name) {
    char* sql = sqlite3_mprintf("PRAGMA \"%w\".journal_mode", name);
    if (sql == nullptr) return false;
    sqlite3_stmt* stmt = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        wal = mode && sqlite3_stricmp(mode, "wal") == 0;
    }
    sqlite3_finalize(stmt);
    sqlite3_free(sql);
    return wal;
}

// Rewrites every page of the database through the pager in one transaction: VACUUM journals
// each old page image (under readKey) and writes every page anew (under writeKey); on an empty
// file it creates page 1.
int RewriteAllPages(sqlite3* db, const char* name) {
    char* sql = sqlite3_mprintf("VACUUM \"%w\"", name);
    if (sql == nullptr) return SQLITE_NOMEM;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_free(sql);
    return rc;
}

std::unique_ptr<PageCodec> NewCodec() {
    std::unique_ptr<PageCodec> codec(new (std::nothrow) PageCodec);
    if (codec && !codec->cipher.valid()) codec.reset();
    return codec;
}

}  // namespace

int FindDatabaseIndex(sqlite3* db, const char* name) {
    if (name == nullptr) return 0;
    for (int i = 0;; ++i) {
        const char* candidate = sqlite3_db_name(db, i);
        if (candidate == nullptr) return 0;
        if (std::strcmp(candidate, name) == 0) return i;
    }
}

int KeyDatabaseFile(CodecFile* file, const void* key, int size) {
    if (key == nullptr || size <= 0) return SQLITE_OK;
    std::unique_ptr<PageCodec> codec = NewCodec();
    if (!codec) return SQLITE_NOMEM;
    codec->encrypting = true;
    codec->hasReadKey = true;
    codec->readKey = DeriveCodecKey(static_cast<const uint8_t*>(key), static_cast<size_t>(size));
    codec->hasWriteKey = true;
    codec->writeKey = codec->readKey;
    FileState& state = *file->state;
    state.codec = std::move(codec);  // releases the former codec
    state.rekeying = false;
    state.rewritten.clear();
    state.restoringPage = 0;
    return SQLITE_OK;
}

int RekeyDatabase(sqlite3* db, int index, const void* key, int size) {
    ConnectionLock lock(db);
    CodecFile* file = DatabaseFile(db, index);
    if (file == nullptr) return SQLITE_OK;
    FileState& state = *file->state;
    const bool withKey = key != nullptr && size > 0;
    const bool encrypted = state.codec && state.codec->encrypting;
    if (!withKey && !encrypted) return SQLITE_OK;
    const char* name = sqlite3_db_name(db, index);
    if (IsWalMode(db, name)) return SQLITE_ERROR;

    if (encrypted) {
        state.codec->hasWriteKey = withKey;
        if (withKey) state.codec->writeKey = DeriveCodecKey(static_cast<const uint8_t*>(key), static_cast<size_t>(size));
    } else {
        std::unique_ptr<PageCodec> codec = NewCodec();
        if (!codec) return SQLITE_NOMEM;
        codec->encrypting = true;
        codec->hasReadKey = false;  // the file is still in the clear
        codec->hasWriteKey = true;
        codec->writeKey = DeriveCodecKey(static_cast<const uint8_t*>(key), static_cast<size_t>(size));
        state.codec = std::move(codec);
    }

    state.rekeying = true;
    state.rewritten.clear();
    const int rc = RewriteAllPages(db, name);
    state.rekeying = false;
    state.rewritten.clear();
    state.restoringPage = 0;

    PageCodec& codec = *state.codec;
    if (rc == SQLITE_OK) {
        if (codec.hasWriteKey) {
            codec.readKey = codec.writeKey;
            codec.hasReadKey = true;
        } else {
            codec.encrypting = false;
        }
    } else if (codec.hasReadKey) {
        codec.writeKey = codec.readKey;
        codec.hasWriteKey = true;
    } else {
        codec.encrypting = false;
    }
    if (!codec.encrypting) state.codec.reset();  // the database is plain from now on
    return rc;
}

}  // namespace codec

extern "C" int sqlite3_key_v2(sqlite3* db, const char* zDbName, const void* pKey, int nKey) {
    if (db == nullptr) return SQLITE_MISUSE;
    codec::ConnectionLock lock(db);
    codec::CodecFile* file = codec::DatabaseFile(db, codec::FindDatabaseIndex(db, zDbName));
    return file ? codec::KeyDatabaseFile(file, pKey, nKey) : SQLITE_OK;
}

extern "C" int sqlite3_rekey_v2(sqlite3* db, const char* zDbName, const void* pKey, int nKey) {
    if (db == nullptr) return SQLITE_MISUSE;
    return codec::RekeyDatabase(db, codec::FindDatabaseIndex(db, zDbName), pKey, nKey);
}

extern "C" void sqlite3_activate_see(const char*) {}
