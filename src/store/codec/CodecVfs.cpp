#include "store/codec/CodecVfs.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "store/codec/CodecFile.h"
#include "store/codec/CodecKeying.h"
#include "store/codec/CodecPragmas.h"

namespace codec {
namespace {

sqlite3_vfs* Underlying(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// SQLite allocates `file` with the szOsFile bytes that Register took from CodecFileSize, so what
// OpenCodecFile builds there must fit in that room.
int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    return OpenCodecFile(Underlying(vfs), name, file, flags, outFlags, HandleCodecPragma);
}

// This and the forwarders below pass the underlying layer as first argument, not `vfs`: its
// methods expect their own structure and would misread this layer's pAppData.
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return Underlying(vfs)->xDelete(Underlying(vfs), name, syncDir);
}

int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    return Underlying(vfs)->xAccess(Underlying(vfs), name, flags, result);
}

int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return Underlying(vfs)->xFullPathname(Underlying(vfs), name, size, out);
}

// Register installs this only when the underlying layer has the method, so the pointer called here
// is not null; the same holds for the other Dl forwarders, CurrentTimeInt64 and the system call
// ones.
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Underlying(vfs)->xDlOpen(Underlying(vfs), name); }

void DlError(sqlite3_vfs* vfs, int size, char* out) { Underlying(vfs)->xDlError(Underlying(vfs), size, out); }

void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return Underlying(vfs)->xDlSym(Underlying(vfs), handle, symbol);
}

void DlClose(sqlite3_vfs* vfs, void* handle) { Underlying(vfs)->xDlClose(Underlying(vfs), handle); }

int Randomness(sqlite3_vfs* vfs, int size, char* out) {
    return Underlying(vfs)->xRandomness(Underlying(vfs), size, out);
}

int Sleep(sqlite3_vfs* vfs, int microseconds) { return Underlying(vfs)->xSleep(Underlying(vfs), microseconds); }

int CurrentTime(sqlite3_vfs* vfs, double* now) { return Underlying(vfs)->xCurrentTime(Underlying(vfs), now); }

int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
    return Underlying(vfs)->xGetLastError(Underlying(vfs), size, out);
}

int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
    return Underlying(vfs)->xCurrentTimeInt64(Underlying(vfs), now);
}

int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
    return Underlying(vfs)->xSetSystemCall(Underlying(vfs), name, call);
}

sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
    return Underlying(vfs)->xGetSystemCall(Underlying(vfs), name);
}

const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) {
    return Underlying(vfs)->xNextSystemCall(Underlying(vfs), name);
}

// Remembers which connection opened a codec database file, for the rekey pragmas.
void RememberConnection(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK) {
        if (CodecFile* database = AsCodecDatabase(file)) database->state->connection = db;
    }
}

// The layer as registered. When the module holding it goes (a library its host unloads, while
// the host's SQLite lives on) it is unregistered first: SQLite's list of layers must not keep a
// pointer into unmapped memory, which the next registration or look-up by name would follow.
// Connections still open keep the layer they were opened with.
struct Registration {
    sqlite3_vfs vfs{};
    bool registered = false;
    ~Registration() {
        if (registered) sqlite3_vfs_unregister(&vfs);
    }
};
// Static storage, because SQLite links this very structure into its list instead of copying it.
Registration g_registration;

int Register() {
    int rc = sqlite3_initialize();
    if (rc != SQLITE_OK) return rc;
    sqlite3_vfs* underlying = sqlite3_vfs_find(nullptr);
    if (underlying == nullptr) return SQLITE_ERROR;

    sqlite3_vfs& vfs = g_registration.vfs;
    // SQLite reads the later fields according to iVersion, so it may not claim more than the
    // underlying layer offers or this code fills in: an underlying 2 stays 2, a 4 becomes 3.
    vfs.iVersion = underlying->iVersion < 3 ? underlying->iVersion : 3;
    vfs.szOsFile = CodecFileSize(underlying);
    vfs.mxPathname = underlying->mxPathname;
    vfs.zName = CodecVfsName();
    vfs.pAppData = underlying;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    // A method the underlying layer lacks stays null here too; a forwarder in its place would call
    // through a null pointer.
    vfs.xDlOpen = underlying->xDlOpen ? DlOpen : nullptr;
    vfs.xDlError = underlying->xDlError ? DlError : nullptr;
    vfs.xDlSym = underlying->xDlSym ? DlSym : nullptr;
    vfs.xDlClose = underlying->xDlClose ? DlClose : nullptr;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    if (vfs.iVersion >= 2) vfs.xCurrentTimeInt64 = underlying->xCurrentTimeInt64 ? CurrentTimeInt64 : nullptr;
    if (vfs.iVersion >= 3) {
        vfs.xSetSystemCall = underlying->xSetSystemCall ? SetSystemCall : nullptr;
        vfs.xGetSystemCall = underlying->xGetSystemCall ? GetSystemCall : nullptr;
        vfs.xNextSystemCall = underlying->xNextSystemCall ? NextSystemCall : nullptr;
    }
    // The 0 leaves the current default in place. The flag follows the result, so the destructor
    // does not unregister a layer that was not listed.
    rc = sqlite3_vfs_register(&vfs, 0);
    g_registration.registered = rc == SQLITE_OK;
    return rc;
}

}  // namespace
}  // namespace codec

const char* CodecVfsName() {
    static const std::string name = [] {
        // Each loaded copy of this code has its own `anchor`, so its address tells the copies in
        // one process apart.
        static const char anchor = 0;
        char text[48];
        std::snprintf(text, sizeof text, "tallybook-codec-%p", static_cast<const void*>(&anchor));
        return std::string(text);
    }();
    return name.c_str();
}

int RegisterCodecVfs() {
    static std::once_flag once;
    static int result = SQLITE_OK;
    // Concurrent callers wait here until the first has stored `result`, so the plain int needs no
    // lock of its own.
    std::call_once(once, [] { result = codec::Register(); });
    return result;
}

int OpenCodecConnection(const char* path, sqlite3** db, int flags) {
    *db = nullptr;
    const int registered = RegisterCodecVfs();
    if (registered != SQLITE_OK) return registered;
    const int rc = sqlite3_open_v2(path, db, flags, CodecVfsName());
    // Only after a successful open, since a failed one may leave *db null.
    if (rc == SQLITE_OK) codec::RememberConnection(*db);
    return rc;
}

extern "C" int sqlite3_key_v2(sqlite3* db, const char* zDbName, const void* pKey, int nKey) {
    if (db == nullptr) return SQLITE_MISUSE;
    return codec::KeyDatabase(db, zDbName, pKey, nKey);
}

extern "C" int sqlite3_rekey_v2(sqlite3* db, const char* zDbName, const void* pKey, int nKey) {
    if (db == nullptr) return SQLITE_MISUSE;
    return codec::RekeyDatabase(db, codec::FindDatabaseIndex(db, zDbName), pKey, nKey);
}

extern "C" void sqlite3_activate_see(const char*) {}
