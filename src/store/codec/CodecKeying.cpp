#include "store/codec/CodecKeying.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "platform/Wipe.h"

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

// The codec VFS file of database `index` in *file. In-memory and temporary databases are never
// encrypted (SQLITE_OK, no file); a database file that was not opened through the codec VFS
// cannot be (SQLITE_MISUSE: it must be opened through the codec by name, OpenCodecConnection).
int DatabaseFile(sqlite3* db, int index, CodecFile** file) {
    *file = nullptr;
    const char* name = sqlite3_db_name(db, index);
    if (name == nullptr || index == 1) return SQLITE_OK;
    const char* path = sqlite3_db_filename(db, name);
    if (path == nullptr || path[0] == '\0') return SQLITE_OK;
    sqlite3_file* handle = nullptr;
    if (sqlite3_file_control(db, name, SQLITE_FCNTL_FILE_POINTER, &handle) != SQLITE_OK) return SQLITE_MISUSE;
    *file = AsCodecDatabase(handle);
    return *file ? SQLITE_OK : SQLITE_MISUSE;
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

// True when database `name` has a rollback journal that the next reader would play back: the
// file exists and starts with a non-zero byte (a journal of a committed transaction is deleted,
// truncated or has its header zeroed).
bool HasHotJournal(sqlite3* db, const char* name) {
    sqlite3_vfs* vfs = nullptr;
    sqlite3_file_control(db, name, SQLITE_FCNTL_VFS_POINTER, &vfs);
    sqlite3_filename database = sqlite3_db_filename(db, name);
    if (vfs == nullptr || database == nullptr || database[0] == '\0') return false;
    const char* journal = sqlite3_filename_journal(database);
    int exists = 0;
    if (journal == nullptr || vfs->xAccess(vfs, journal, SQLITE_ACCESS_EXISTS, &exists) != SQLITE_OK || !exists)
        return false;
    auto* file = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
    if (file == nullptr) return true;  // cannot tell: assume the transaction did not commit
    std::memset(file, 0, static_cast<size_t>(vfs->szOsFile));
    int flags = 0;
    bool hot = true;
    if (vfs->xOpen(vfs, journal, file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_JOURNAL, &flags) == SQLITE_OK) {
        unsigned char first = 0;
        const int rc = file->pMethods->xRead(file, &first, 1, 0);
        hot = rc == SQLITE_OK && first != 0;
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) hot = true;
    } else {
        hot = false;  // vanished in between: deleted at the end of its transaction
    }
    if (file->pMethods) file->pMethods->xClose(file);
    sqlite3_free(file);
    return hot;
}

// Whether a rewrite that reported an error committed all the same (an interrupt can strike the
// statement after VACUUM has committed). A journal still to be played back means it did not;
// otherwise page 1 tells which key the file is stored under.
bool RewriteCommitted(sqlite3* db, const char* name, CodecFile* file) {
    if (HasHotJournal(db, name)) return false;
    const PageCodec& codec = *file->state->codec;
    return Page1StoredUnder(file, codec.hasWriteKey ? &codec.writeKey : nullptr);
}

// A fresh codec state in *codec. SQLITE_NOMEM when out of memory, SQLITE_ERROR when the system
// cannot provide the cipher: the file is then not keyed.
int NewCodec(std::unique_ptr<PageCodec>* codec) {
    codec->reset(new (std::nothrow) PageCodec);
    if (!*codec) return SQLITE_NOMEM;
    if (!(*codec)->cipher.valid()) {
        codec->reset();
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

std::optional<CodecKey> KeyOf(const void* key, int size) {
    return DeriveCodecKey(static_cast<const uint8_t*>(key), static_cast<size_t>(size));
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
    // Without the cipher or the digest the file is not keyed at all: its former codec stays, and
    // the caller learns that the key was not taken.
    std::optional<CodecKey> databaseKey = KeyOf(key, size);
    const platform::WipeOnExit wipeKey(databaseKey);
    if (!databaseKey) return SQLITE_ERROR;
    std::unique_ptr<PageCodec> codec;
    if (const int rc = NewCodec(&codec); rc != SQLITE_OK) return rc;
    codec->encrypting = true;
    codec->hasReadKey = true;
    codec->readKey = *databaseKey;
    codec->hasWriteKey = true;
    codec->writeKey = codec->readKey;
    FileState& state = *file->state;
    state.codec = std::move(codec);  // releases the former codec
    state.restoringPage = 0;
    return SQLITE_OK;
}

int RekeyDatabase(sqlite3* db, int index, const void* key, int size) {
    ConnectionLock lock(db);
    CodecFile* file = nullptr;
    const int found = DatabaseFile(db, index, &file);
    const bool withKey = key != nullptr && size > 0;
    if (file == nullptr) return withKey ? found : SQLITE_OK;
    FileState& state = *file->state;
    const bool encrypted = state.codec && state.codec->encrypting;
    if (!withKey && !encrypted) return SQLITE_OK;
    const char* name = sqlite3_db_name(db, index);
    if (IsWalMode(db, name)) return SQLITE_ERROR;
    // A new key that cannot be derived leaves the file as it is, under its former key.
    std::optional<CodecKey> newKey;
    const platform::WipeOnExit wipeKey(newKey);
    if (withKey && !(newKey = KeyOf(key, size))) return SQLITE_ERROR;

    if (encrypted) {
        state.codec->hasWriteKey = withKey;
        if (withKey) state.codec->writeKey = *newKey;
    } else {
        std::unique_ptr<PageCodec> codec;
        if (const int rc = NewCodec(&codec); rc != SQLITE_OK) return rc;
        codec->encrypting = true;
        codec->hasReadKey = false;  // the file is still in the clear
        codec->hasWriteKey = true;
        codec->writeKey = *newKey;
        state.codec = std::move(codec);
    }

    int rc = RewriteAllPages(db, name);
    state.restoringPage = 0;

    if (rc != SQLITE_OK && RewriteCommitted(db, name, file)) rc = SQLITE_OK;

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

int KeyDatabase(sqlite3* db, const char* name, const void* key, int size) {
    ConnectionLock lock(db);
    CodecFile* file = nullptr;
    const int found = DatabaseFile(db, FindDatabaseIndex(db, name), &file);
    if (key == nullptr || size <= 0) return SQLITE_OK;
    return file ? KeyDatabaseFile(file, key, size) : found;
}

}  // namespace codec
