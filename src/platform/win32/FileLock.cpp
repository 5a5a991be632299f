// The lock as LockFileEx over the first byte of the lock file, taken without waiting and tried
// again every millisecond until the wait is over: the system's own blocking wait has no bound on a
// file opened for synchronous use. Closing the handle lets go of the lock; the system does so
// when the process ends.
#include "platform/FileLock.h"

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/win32/Windows.h"

namespace platform {
namespace {

using win32::ScopedHandle;

constexpr uint32_t kRetryMs = 1;

bool TryLock(HANDLE file) {
    OVERLAPPED where{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != FALSE;
}

}  // namespace

struct ExclusiveFileLock::Holding {
    ScopedHandle file;  // closing it lets go of the lock
};

ExclusiveFileLock::ExclusiveFileLock() = default;
ExclusiveFileLock::~ExclusiveFileLock() = default;

FileLockResult ExclusiveFileLock::Acquire(const std::wstring& path, uint32_t waitMs) {
    if (IsHeld()) return FileLockResult::Failed;
    const OwnFileState state = InspectOwnFile(path);
    if (state == OwnFileState::Foreign) return FileLockResult::Foreign;
    if (state == OwnFileState::Missing) CreateRestrictedFile(path);  // made by another meanwhile is as good
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return FileLockResult::Failed;
    if (!win32::IsOwnOpenedFile(file.get(), path)) return FileLockResult::Foreign;
    const uint32_t start = TickCountMs();
    while (!TryLock(file.get())) {
        if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) return FileLockResult::Failed;
        if (TickCountMs() - start >= waitMs) return FileLockResult::TimedOut;
        SleepMs(kRetryMs);
    }
    held_ = std::make_unique<Holding>(Holding{std::move(file)});
    return FileLockResult::Held;
}

void ExclusiveFileLock::Release() { held_.reset(); }

}  // namespace platform
