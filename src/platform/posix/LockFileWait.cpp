#include "platform/posix/LockFileWait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/Clock.h"
#include "platform/posix/OwnFileOpen.h"

namespace platform::posix {
namespace {

// Open-file-description locks belong to the open file, not to the process: two descriptors of
// one process meet like two processes, and closing one keeps the other's lock.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

constexpr std::uint32_t kFirstRetryMs = 1;

thread_local LockWaitStats t_stats;

bool InTheWay(int error) { return error == EAGAIN || error == EACCES; }

// An inotify watch of the closes of the file open on `fd` (found through /proc, so that it is the
// file the descriptor holds, whatever stands at its name now); without one, Wait only sleeps.
class CloseWatch {
public:
    explicit CloseWatch(int fd) : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (!inotify_) return;
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (inotify_add_watch(inotify_.get(), self.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_ATTRIB) < 0)
            inotify_ = UniqueFd();
    }
    bool watching() const { return static_cast<bool>(inotify_); }

    // Waits at most `ms` for a close of the file (or, unwatched, sleeps `ms`).
    void Wait(std::uint32_t ms) {
        if (!inotify_) {
            SleepMs(ms);
            return;
        }
        pollfd ready{inotify_.get(), POLLIN, 0};
        // An interrupted poll only means an earlier try; the caller keeps the time.
        if (poll(&ready, 1, static_cast<int>(ms)) > 0) Drain();
    }

private:
    void Drain() {
        alignas(inotify_event) char events[4096];
        while (read(inotify_.get(), events, sizeof events) > 0) {}
    }

    UniqueFd inotify_;
};

}  // namespace

bool TryLockWholeFile(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however long the file gets
    lock.l_pid = 0;  // required for open-file-description locks
    for (;;) {
        if (fcntl(fd, kSetLock, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

LockWait LockWholeFileWithin(int fd, short type, std::uint32_t waitMs) {
    t_stats = LockWaitStats{1, false};
    const std::uint32_t start = TickCountMs();
    if (TryLockWholeFile(fd, type)) return LockWait::Held;
    if (!InTheWay(errno)) return LockWait::Failed;
    if (waitMs == 0) return LockWait::TimedOut;
    // The watch stands before the next try: a close after that try wakes the wait below.
    CloseWatch watch(fd);
    t_stats.watched = watch.watching();
    const std::uint32_t most = watch.watching() ? kWatchedRetryMostMs : kUnwatchedRetryMostMs;
    std::uint32_t pause = kFirstRetryMs;
    for (;;) {
        ++t_stats.tries;
        if (TryLockWholeFile(fd, type)) return LockWait::Held;
        if (!InTheWay(errno)) return LockWait::Failed;
        const std::uint32_t waited = TickCountMs() - start;
        if (waited >= waitMs) return LockWait::TimedOut;
        watch.Wait(std::min(pause, waitMs - waited));
        pause = std::min(pause * 2, most);
    }
}

LockWaitStats LastLockWaitStats() { return t_stats; }

}  // namespace platform::posix
