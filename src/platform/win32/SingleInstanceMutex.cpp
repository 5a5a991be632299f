// The single-instance mutex as a named Win32 mutex in the session's name space: created without
// security attributes and not owned, so that only its existence counts. Its handle is never closed
// unless the holder lets go with Release (the library, whose host lives on): the system closes it
// when the process ends, in any way, and the mutex goes with its last handle. A mutex of that name
// that exists but may not be opened counts as existing. The folder plays no part. A probe opens the
// mutex for no more than a look.
#include "platform/SingleInstanceMutex.h"

#include "platform/win32/Windows.h"

namespace platform {

using win32::ScopedHandle;

// The handle of the mutex, deliberately left open (see above).
struct SingleInstanceMutex::Hold {
    HANDLE mutex;
};

void SingleInstanceMutex::ReleaseHold::operator()(Hold* hold) const { delete hold; }

MutexOpenResult SingleInstanceMutex::Create(const std::wstring& name, const std::wstring&) {
    if (IsHeld() || name.empty()) return MutexOpenResult::Failed;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    // Read at once: ERROR_ALREADY_EXISTS comes with a handle to the existing mutex.
    const DWORD error = GetLastError();
    // A mutex of that name that this account may not open (another account's, or an elevated
    // run's) is held by another instance all the same.
    if (mutex == nullptr)
        return error == ERROR_ACCESS_DENIED ? MutexOpenResult::AlreadyExisted : MutexOpenResult::Failed;
    hold_.reset(new Hold{mutex});
    return error == ERROR_ALREADY_EXISTS ? MutexOpenResult::AlreadyExisted : MutexOpenResult::Created;
}

// The handle stays open until the process ends (see above), or until Release.
SingleInstanceMutex::~SingleInstanceMutex() = default;

void SingleInstanceMutex::Release() {
    if (!IsHeld()) return;
    CloseHandle(hold_->mutex);
    hold_.reset();
}

MutexProbeResult SingleInstanceMutex::Probe(const std::wstring& name, const std::wstring&) {
    if (name.empty()) return MutexProbeResult::Unknown;
    ScopedHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
    if (mutex.valid()) return MutexProbeResult::Held;
    return GetLastError() == ERROR_FILE_NOT_FOUND ? MutexProbeResult::Free : MutexProbeResult::Unknown;
}

}  // namespace platform
