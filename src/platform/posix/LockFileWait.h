// The POSIX backend's one way of taking a lock on a lock file (the store's writers' turn and the
// single-instance mutex): an open-file-description record lock (fcntl) over the whole file,
// waited for without any signal or timer.
//
// The kernel's blocking wait (F_OFD_SETLKW) can only be cut short by a signal, so it is not used.
// The waiter tries without blocking and, between tries, sleeps in poll on an inotify watch of the
// lock file's closes: every holder of ours lets go by closing its descriptor (a process that ends
// closes them all), so the waiter wakes as the holder lets go and tries again at once. A lock
// given up without a close (the single-instance mutex turning its exclusive hold into a shared
// one; another program's F_UNLCK) is caught by the tries the waiter makes anyway, 1 ms after the
// first, then each twice as long after the last, up to kWatchedRetryMostMs. Where no watch can be
// had (inotify unavailable, its instances used up) the tries go up to kUnwatchedRetryMostMs apart.
// The wait never outlasts its bound whatever the signal mask, and leaves nothing behind.
#pragma once

#include <cstdint>

namespace platform::posix {

// The longest pause between two tries while a watch of the file's closes stands.
inline constexpr std::uint32_t kWatchedRetryMostMs = 100;
// The longest pause between two tries without such a watch.
inline constexpr std::uint32_t kUnwatchedRetryMostMs = 10;

enum class LockWait {
    Held,      // the lock is the descriptor's
    TimedOut,  // another holder's lock stood in the way for the whole wait
    Failed,    // the lock cannot be taken on this file
};

// Takes the lock of `type` (F_WRLCK or F_RDLCK; a lock the descriptor already holds is turned
// into this type) over the whole file `fd`, without waiting. True when held; otherwise errno
// tells why (EAGAIN or EACCES: another holder's lock is in the way).
bool TryLockWholeFile(int fd, short type);

// Takes the lock of `type` over the whole file `fd`, waiting at most `waitMs` while another
// holder's lock is in the way.
LockWait LockWholeFileWithin(int fd, short type, std::uint32_t waitMs);

// How the last waits of this thread went, for tests: the tries made, and whether a watch stood.
struct LockWaitStats {
    std::uint32_t tries = 0;
    bool watched = false;
};
LockWaitStats LastLockWaitStats();

}  // namespace platform::posix
