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

#include "platform/TextCodec.h"
#include "platform/posix/LockFileName.h"

namespace platform {
namespace {

// Open-file-description locks belong to the open file, not to the process: two objects of one
// process then meet like two processes, and closing one descriptor keeps the other's lock.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kSetLockWait = F_OFD_SETLKW;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kSetLockWait = F_SETLKW;
#endif

// Owner and group, like the store: whoever can open the file can hold the mutex.
constexpr mode_t kLockFileMode = 0660;

// Locks the whole file; true when the lock was obtained.
bool LockWholeFile(int fd, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however long the file gets
    lock.l_pid = 0;  // required for open-file-description locks
    for (;;) {
        if (fcntl(fd, wait ? kSetLockWait : kSetLock, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Owns a descriptor until it is handed on, closing it on every other way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool IsPlainFileNameChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' ||
           c == L'_' || c == L'.';
}

}  // namespace

std::string posix_detail::LockFileName(const std::wstring& name) {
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

    std::string path = WideToNarrowPath(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += posix_detail::LockFileName(name);

    Descriptor file(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode));
    const int fd = file.get();
    if (fd < 0) return MutexOpenResult::Failed;
    // The umask may have changed the mode; only the owner can set it again, and for
    // anybody else the file already has the mode its owner gave it.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return MutexOpenResult::Failed;
    if (st.st_uid == geteuid() && (st.st_mode & 0777) != kLockFileMode) fchmod(fd, kLockFileMode);

    MutexOpenResult result;
    if (LockWholeFile(fd, F_WRLCK, false)) {
        // Nobody held it: keep it, now shared, so that later instances see it exist.
        // Converting the lock is atomic: no other process can slip in between.
        result = MutexOpenResult::Created;
        if (!LockWholeFile(fd, F_RDLCK, false)) return MutexOpenResult::Failed;
    } else if (errno == EAGAIN || errno == EACCES) {
        // Held by someone. The holder that just created it may still be converting its
        // exclusive lock, so wait for the shared one.
        result = MutexOpenResult::AlreadyExisted;
        if (!LockWholeFile(fd, F_RDLCK, true)) return MutexOpenResult::Failed;
    } else {
        return MutexOpenResult::Failed;
    }
    handle_ = file.Release();
    return result;
}

SingleInstanceMutex::~SingleInstanceMutex() {
    if (IsHeld()) close(static_cast<int>(handle_));
}

}  // namespace platform
