// The single-instance mutex as a lock file: "<folder>/<encoded name>.lock" (see LockFileName)
// with an open-file-description record lock (fcntl) over the whole file, which the system drops
// when the holding process ends in any way. Create tries an exclusive lock: success means nobody
// held the mutex, and the lock is then turned atomically into a shared one; otherwise the mutex
// exists and a shared lock is taken. Destroying the object closes the descriptor and so lets go.
//
// The file is readable and writable for its owner and group only (mode 0660, whatever the
// umask), as the store is: the users of the store take part, and nobody else can open the file
// to hold the mutex (which would stop every upload, or with the exclusive lock keep every
// instance waiting); it is never removed. Since the folder is the data folder, exactly the users
// allowed to use the store (who can already write there) share the mutex, nobody else can create
// or hold the file (no squatting as in a world-writable /tmp), and each data folder (as in
// tests) has its own mutex.
#include "platform/SingleInstanceMutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/TextCodec.h"
#include "platform/posix/LockFileName.h"
#include "platform/posix/LockFileWait.h"
#include "platform/posix/OwnFileOpen.h"

namespace platform {
namespace {

#ifdef F_OFD_GETLK
constexpr int kGetLock = F_OFD_GETLK;
#else
constexpr int kGetLock = F_GETLK;
#endif

// How long a run waits for its shared hold. The only holder of an exclusive lock that plays by
// the rules is an instance between its test and the conversion to shared, a matter of
// microseconds; 2 s covers a badly stalled machine, and anything longer is somebody (any process
// that can open the file, by a POSIX or open-file-description lock) holding the file on purpose.
// The run then goes on as if another instance ran: it stores its hit and does not upload.
constexpr uint32_t kSharedHoldWaitMs = 2000;

// Owner and group, like the store: whoever can open the file can hold the mutex.
constexpr mode_t kLockFileMode = 0660;

// Locks the whole file without waiting; true when the lock was obtained.
bool LockWholeFile(int fd, short type) { return posix::TryLockWholeFile(fd, type); }

std::string LockFilePath(const std::wstring& name, const std::wstring& folder) {
    std::string path = WideToNarrowPath(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    return path + posix::LockFileName(name);
}

// Takes the shared lock, waiting at most kSharedHoldWaitMs while a conflicting lock is held (the
// lock-file wait of posix/LockFileWait.h, the one the store's writers' turn waits by).
bool TakeSharedHold(int fd) {
    return posix::LockWholeFileWithin(fd, F_RDLCK, kSharedHoldWaitMs) == posix::LockWait::Held;
}

bool IsPlainFileNameChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'_' ||
           c == L'.';
}

}  // namespace

// The open lock file; closing it lets go of the lock.
struct SingleInstanceMutex::Hold {
    posix::UniqueFd fd;
};

void SingleInstanceMutex::ReleaseHold::operator()(Hold* hold) const { delete hold; }

std::string posix::LockFileName(const std::wstring& name) {
    std::string file;
    for (const wchar_t c : name) {
        if (IsPlainFileNameChar(c)) {
            file += static_cast<char>(c);
            continue;
        }
        char code[16];
        const auto value = static_cast<unsigned long>(static_cast<uint32_t>(c));
        if (value <= 0xFF)
            std::snprintf(code, sizeof code, "%%%02lX", value);
        else
            std::snprintf(code, sizeof code, "%%u%06lX", value);
        file += code;
    }
    return file + ".lock";
}

MutexOpenResult SingleInstanceMutex::Create(const std::wstring& name, const std::wstring& folder) {
    if (IsHeld() || name.empty()) return MutexOpenResult::Failed;

    const std::string path = LockFilePath(name, folder);

    // Only a regular file with one name, in a folder that is not a link, is the lock file: a
    // link, folder, fifo or device planted at its name is neither followed nor changed, and a
    // second name of some other file does not get that file's mode changed.
    posix::OwnFileOpen own = posix::OpenOwnFile(path, O_RDWR | O_CREAT, kLockFileMode);
    if (own.foreign) return MutexOpenResult::Foreign;
    if (!own.fd) return MutexOpenResult::Failed;
    // The descriptor stays with its owner until the mutex is held; every failure closes it.
    const int fd = own.fd.get();
    // The umask may have changed the mode; only the owner can set it again, and for
    // anybody else the file already has the mode its owner gave it.
    struct stat st {};
    if (fstat(fd, &st) != 0) return MutexOpenResult::Failed;
    if (st.st_uid == geteuid() && (st.st_mode & 0777) != kLockFileMode) fchmod(fd, kLockFileMode);

    MutexOpenResult result;
    if (LockWholeFile(fd, F_WRLCK)) {
        // Nobody held it: keep it, now shared, so that later instances see it exist.
        // Converting the lock is atomic: no other process can slip in between.
        result = MutexOpenResult::Created;
        if (!LockWholeFile(fd, F_RDLCK)) return MutexOpenResult::Failed;
    } else if (errno == EAGAIN || errno == EACCES) {
        // Held by someone. The holder that just created it may still be converting its
        // exclusive lock, so wait a little for the shared one; held longer, it counts as held.
        result = MutexOpenResult::AlreadyExisted;
        if (!TakeSharedHold(fd)) return MutexOpenResult::AlreadyExisted;
    } else {
        return MutexOpenResult::Failed;
    }
    hold_.reset(new Hold{std::move(own.fd)});
    return result;
}

MutexProbeResult SingleInstanceMutex::Probe(const std::wstring& name, const std::wstring& folder) {
    if (name.empty()) return MutexProbeResult::Unknown;
    // Opened for reading only, never created, and only when it is our lock file; asking which
    // lock would block an exclusive one takes none.
    const posix::OwnFileOpen own = posix::OpenOwnFile(LockFilePath(name, folder), O_RDONLY, 0);
    if (!own.fd) return !own.foreign && own.error == ENOENT ? MutexProbeResult::Free : MutexProbeResult::Unknown;
    const int fd = own.fd.get();
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    if (fcntl(fd, kGetLock, &lock) != 0) return MutexProbeResult::Unknown;
    return lock.l_type == F_UNLCK ? MutexProbeResult::Free : MutexProbeResult::Held;
}

// Closing the lock file (the hold's descriptor) lets go of the lock.
void SingleInstanceMutex::Release() { hold_.reset(); }

SingleInstanceMutex::~SingleInstanceMutex() = default;

}  // namespace platform
