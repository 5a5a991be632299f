// An exclusive lock on a file of the program's own, by which cooperating processes take turns at
// some work (the store's writers take turns at their transactions). A waiter wakes as soon as the
// holder lets go, and never waits longer than it asked; a process that ends lets go in any case.
//
// The lock file is one of the program's own files: a regular file with a single name in a folder
// that is not a link, created readable and writable for its owner and group only (POSIX mode 0660
// whatever the umask; on Windows the store's restricted access list). Whatever else stands at its
// name is neither followed, opened for writing nor changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class FileLockResult {
    Held,      // the lock is the object's until Release or its destruction
    TimedOut,  // another holder kept it for the whole wait
    Foreign,   // something that is not a plain file of ours stands at the name (or its folder's)
    Failed,    // the file cannot be created or opened (folder missing, no right), or the lock failed
};

class ExclusiveFileLock {
public:
    ExclusiveFileLock();
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    // Opens the lock file at `path`, creating it when missing, and waits at most `waitMs` for the
    // lock. An object that already holds a lock answers Failed. Only Held leaves the file open.
    FileLockResult Acquire(const std::wstring& path, std::uint32_t waitMs);
    // Lets go of the lock and closes the file; nothing when none is held.
    void Release();
    bool IsHeld() const { return held_ != nullptr; }

private:
    struct Holding;                  // the open, locked file (each backend's own)
    std::unique_ptr<Holding> held_;  // present while the lock is held
};

}  // namespace platform
