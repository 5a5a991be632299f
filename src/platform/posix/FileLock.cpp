// The lock as an open-file-description write lock (fcntl) over the whole lock file. The wait is
// the kernel's own (F_OFD_SETLKW), which returns as soon as the holder lets go; it is bounded by a
// timer of the waiting thread that interrupts it with a signal of no effect, repeated after the
// deadline so that a signal that comes just before the wait begins cannot be missed. Where that
// signal cannot be had (another handler owns it), the wait falls back to trying every millisecond.
#include "platform/FileLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "platform/posix/OwnFileOpen.h"

namespace platform {
namespace {

#ifdef F_OFD_SETLKW
constexpr int kTryLock = F_OFD_SETLK;
constexpr int kWaitLock = F_OFD_SETLKW;
#else
constexpr int kTryLock = F_SETLK;
constexpr int kWaitLock = F_SETLKW;
#endif

constexpr mode_t kLockFileMode = 0660;        // owner and group, like the store
constexpr long kRepeatNs = 10 * 1000 * 1000;  // the timer's signal again every 10 ms after the deadline
constexpr uint32_t kFallbackRetryMs = 1;

int WakeSignal() { return SIGRTMIN + 3; }

void IgnoreWake(int) {}

// Installs the handler of the wake signal once, without SA_RESTART so that it ends a lock wait
// with EINTR; false when another handler already owns the signal.
bool WakeSignalReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(WakeSignal(), nullptr, &current) != 0) return;
        if (current.sa_handler != SIG_DFL && current.sa_handler != IgnoreWake) return;
        struct sigaction action {};
        action.sa_handler = IgnoreWake;
        sigemptyset(&action.sa_mask);
        ready = sigaction(WakeSignal(), &action, nullptr) == 0;
    });
    return ready;
}

struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however long the file gets
    lock.l_pid = 0;  // required for open-file-description locks
    return lock;
}

// A timer that sends this thread the wake signal at `waitMs` and every kRepeatNs afterwards.
class WakeTimer {
public:
    explicit WakeTimer(uint32_t waitMs) {
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = WakeSignal();
        event._sigev_un._tid = gettid();
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
        armed_ = true;
        itimerspec when{};
        when.it_value.tv_sec = waitMs / 1000;
        when.it_value.tv_nsec = static_cast<long>(waitMs % 1000) * 1000 * 1000;
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
        when.it_interval.tv_nsec = kRepeatNs;
        running_ = timer_settime(timer_, 0, &when, nullptr) == 0;
    }
    ~WakeTimer() {
        if (armed_) timer_delete(timer_);
    }
    WakeTimer(const WakeTimer&) = delete;
    WakeTimer& operator=(const WakeTimer&) = delete;
    bool running() const { return running_; }

private:
    timer_t timer_{};
    bool armed_ = false;
    bool running_ = false;
};

// Waits for the write lock on `fd`: Held, TimedOut or Failed.
FileLockResult WaitForLock(int fd, uint32_t waitMs) {
    struct flock lock = WholeFile(F_WRLCK);
    const uint32_t start = TickCountMs();
    if (fcntl(fd, kTryLock, &lock) == 0) return FileLockResult::Held;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return FileLockResult::Failed;
    if (waitMs == 0) return FileLockResult::TimedOut;
    if (WakeSignalReady()) {
        const WakeTimer timer(waitMs);
        if (timer.running()) {
            for (;;) {
                lock = WholeFile(F_WRLCK);
                if (fcntl(fd, kWaitLock, &lock) == 0) return FileLockResult::Held;
                if (errno != EINTR) return FileLockResult::Failed;
                if (TickCountMs() - start >= waitMs) return FileLockResult::TimedOut;
            }
        }
    }
    for (;;) {
        lock = WholeFile(F_WRLCK);
        if (fcntl(fd, kTryLock, &lock) == 0) return FileLockResult::Held;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return FileLockResult::Failed;
        if (TickCountMs() - start >= waitMs) return FileLockResult::TimedOut;
        SleepMs(kFallbackRetryMs);
    }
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
