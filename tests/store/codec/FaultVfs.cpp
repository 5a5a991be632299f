/*
 * Inserts a pass-through layer between the codec and the default SQLite file system, and makes a
 * chosen file call return an error instead of reaching the disk. Opening a file places the real
 * file object behind a small header, and the file methods go through that header to the real one.
 * Reads, writes, truncates, syncs and locks first consult one process-wide fault state, which
 * tests arm, disarm and query. Installation has to come before any connection that should feel the
 * faults.
 */
#include "store/codec/FaultVfs.h"

#include <cstring>
#include <mutex>

#include "store/codec/CodecVfs.h"

namespace codectest {
namespace {

struct FaultState {
    bool armed = false;
    FaultKind kind = FaultKind::Read;
    int countdown = 0;
    bool persist = false;
    bool struck = false;
};
// Shared by all files opened through the layer, so calls on a database and on its journal run down
// the same countdown. It has no lock of its own.
FaultState g_fault;

// True when this call of `kind` is to fail.
bool Strike(FaultKind kind) {
    if (!g_fault.armed || g_fault.kind != kind) return false;
    // After the first strike the countdown no longer matters: later calls of the kind all fail or
    // all pass, depending on persist.
    if (g_fault.struck) return g_fault.persist;
    // With n = 3 the count goes to 2 and 1 on the first two calls, which pass, and reaches 0 on
    // the third, which fails.
    if (--g_fault.countdown > 0) return false;
    g_fault.struck = true;
    return true;
}

// base must stay the first member, because SQLite holds a pointer to it that is cast back to
// FaultFile.
struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real;  // the underlying file, in the same allocation after this header
};

// Rounds the header size up to a multiple of 16 to keep the real file object aligned: 16 stays 16,
// while 20 would become 32.
constexpr size_t kRealOffset = (sizeof(FaultFile) + 15) & ~size_t{15};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real; }
sqlite3_vfs* Underlying(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int Close(sqlite3_file* file) { return Real(file)->pMethods->xClose(Real(file)); }
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    // The real file is not called, so the buffer keeps whatever the caller had in it.
    if (Strike(FaultKind::Read)) return SQLITE_IOERR_READ;
    return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    // A struck write stores nothing at all; partial writes are not simulated.
    if (Strike(FaultKind::Write)) return SQLITE_IOERR_WRITE;
    return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    if (Strike(FaultKind::Truncate)) return SQLITE_IOERR_TRUNCATE;
    return Real(file)->pMethods->xTruncate(Real(file), size);
}
int Sync(sqlite3_file* file, int flags) {
    if (Strike(FaultKind::Sync)) return SQLITE_IOERR_FSYNC;
    return Real(file)->pMethods->xSync(Real(file), flags);
}
// Size queries, like unlocking, closing and file controls, are neither counted nor failed.
int FileSize(sqlite3_file* file, sqlite3_int64* size) { return Real(file)->pMethods->xFileSize(Real(file), size); }
int Lock(sqlite3_file* file, int level) {
    // Each request to raise the lock level counts as one call, and a struck one leaves the real
    // lock as it was.
    if (Strike(FaultKind::Lock)) return SQLITE_IOERR_LOCK;
    return Real(file)->pMethods->xLock(Real(file), level);
}
int Unlock(sqlite3_file* file, int level) { return Real(file)->pMethods->xUnlock(Real(file), level); }
int CheckReservedLock(sqlite3_file* file, int* out) {
    return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
    return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file* file) { return Real(file)->pMethods->xDeviceCharacteristics(Real(file)); }

// Version 1 methods: no shared memory and no memory mapping, which the codec does not use for
// keyed files either.
const sqlite3_io_methods kFaultMethods = {
    1,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* fault = reinterpret_cast<FaultFile*>(file);
    auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    // Zeroing leaves pMethods null unless the underlying open sets it, which the failure branch
    // below relies on.
    std::memset(real, 0, static_cast<size_t>(Underlying(vfs)->szOsFile));
    fault->base.pMethods = nullptr;
    fault->real = real;
    const int rc = Underlying(vfs)->xOpen(Underlying(vfs), name, real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // SQLite calls xClose after a failed open only if pMethods is set. The outer file leaves
        // it null, so a real file that did set it must be closed here.
        if (real->pMethods) real->pMethods->xClose(real);
        return rc;
    }
    fault->base.pMethods = &kFaultMethods;
    return SQLITE_OK;
}

// Deletion works on names, not open files, and has no fault kind, so removing a journal is never
// made to fail.
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return Underlying(vfs)->xDelete(Underlying(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return Underlying(vfs)->xAccess(Underlying(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return Underlying(vfs)->xFullPathname(Underlying(vfs), name, size, out);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
    return Underlying(vfs)->xRandomness(Underlying(vfs), size, out);
}
int SleepFor(sqlite3_vfs* vfs, int microseconds) { return Underlying(vfs)->xSleep(Underlying(vfs), microseconds); }
int CurrentTime(sqlite3_vfs* vfs, double* now) { return Underlying(vfs)->xCurrentTime(Underlying(vfs), now); }
int LastError(sqlite3_vfs* vfs, int size, char* out) {
    return Underlying(vfs)->xGetLastError(Underlying(vfs), size, out);
}

int Install() {
    int rc = sqlite3_initialize();
    if (rc != SQLITE_OK) return rc;
    // Looked up before this layer is registered; afterwards the default would be the layer itself
    // and its calls would recurse.
    sqlite3_vfs* underlying = sqlite3_vfs_find(nullptr);
    if (underlying == nullptr) return SQLITE_ERROR;
    // SQLite keeps the pointer to a registered VFS, so the object has to outlive this function.
    static sqlite3_vfs vfs{};
    vfs.iVersion = 1;
    // SQLite allocates this many bytes per file, which must cover the header and the real file
    // object behind it.
    vfs.szOsFile = static_cast<int>(kRealOffset) + underlying->szOsFile;
    vfs.mxPathname = underlying->mxPathname;
    vfs.zName = "tallybook-fault";
    vfs.pAppData = underlying;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xRandomness = Randomness;
    vfs.xSleep = SleepFor;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = LastError;
    // The 1 makes this layer the default, so the codec registered next is built on top of it.
    rc = sqlite3_vfs_register(&vfs, 1);
    if (rc != SQLITE_OK) return rc;
    return RegisterCodecVfs();
}

}  // namespace

// The first call does the work and later ones return its stored result, so a failed installation
// is not retried.
int InstallFaultVfsBeneathCodec() {
    static std::once_flag once;
    static int result = SQLITE_OK;
    std::call_once(once, [] { result = Install(); });
    return result;
}

// Replaces the whole state, which also clears the record of an earlier strike. An n of 1 or less
// hits the very next call of the kind.
void ArmFault(FaultKind kind, int n, bool persist) { g_fault = FaultState{true, kind, n, persist, false}; }

// Leaves the struck flag alone, so FaultStruck still answers for the last armed fault after
// disarming.
void DisarmFault() { g_fault.armed = false; }

bool FaultStruck() { return g_fault.struck; }

}  // namespace codectest
