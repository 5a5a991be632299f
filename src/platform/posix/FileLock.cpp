// The lock as an open-file-description write lock (fcntl) over the whole lock file, waited for as
// posix/LockFileWait.h waits: non-blocking tries, and between them a sleep that a close of the
// file by its holder ends at once. No signal, no timer: the bound holds whatever the signal mask.
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TextCodec.h"
#include "platform/posix/LockFileWait.h"
#include "platform/posix/OwnFileOpen.h"

namespace platform {
namespace {

constexpr mode_t kLockFileMode = 0660;  // owner and group, like the store

// Waits for the write lock on `fd`: Held, TimedOut or Failed.
FileLockResult WaitForLock(int fd, uint32_t waitMs) {
    switch (posix::LockWholeFileWithin(fd, F_WRLCK, waitMs)) {
        case posix::LockWait::Held: return FileLockResult::Held;
        case posix::LockWait::TimedOut: return FileLockResult::TimedOut;
        case posix::LockWait::Failed: break;
    }
    return FileLockResult::Failed;
}

}  // namespace

struct ExclusiveFileLock::Holding {
    posix::UniqueFd fd;  // closing it lets go of the lock
};

ExclusiveFileLock::ExclusiveFileLock() = default;
ExclusiveFileLock::~ExclusiveFileLock() = default;

FileLockResult ExclusiveFileLock::Acquire(const std::wstring& path, uint32_t waitMs) {
    if (IsHeld()) return FileLockResult::Failed;
    posix::OwnFileOpen own = posix::OpenOwnFile(WideToNarrowPath(path), O_RDWR | O_CREAT, kLockFileMode);
    if (own.foreign) return FileLockResult::Foreign;
    if (!own.fd) return FileLockResult::Failed;
    // The umask may have narrowed the mode; only the owner can widen it again.
    struct stat st {};
    if (fstat(own.fd.get(), &st) != 0) return FileLockResult::Failed;
    if (st.st_uid == geteuid() && (st.st_mode & 0777) != kLockFileMode) fchmod(own.fd.get(), kLockFileMode);
    const FileLockResult result = WaitForLock(own.fd.get(), waitMs);
    if (result == FileLockResult::Held) held_ = std::make_unique<Holding>(Holding{std::move(own.fd)});
    return result;
}

void ExclusiveFileLock::Release() { held_.reset(); }

}  // namespace platform
