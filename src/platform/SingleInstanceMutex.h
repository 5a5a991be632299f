// A named, machine-wide mutex that is only tested for existence: the first process to create
// it learns so, and it lasts while any process that created or opened it lives.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class MutexOpenResult {
    Created,         // no process held the mutex: this one made it
    AlreadyExisted,  // another holder (process or object) was alive
    Failed,          // the mutex could not be created or opened
    Foreign,         // something that is not the mutex stands in its place: treat it as held
};

// What a look at the mutex without taking it found.
enum class MutexProbeResult {
    Held,     // a holder is alive
    Free,     // nobody holds it (or it was never made)
    Unknown,  // it could not be looked at (no access, for instance)
};

// Holds the named mutex from a successful Create until destruction (or process end, even
// an abnormal one). Nobody waits on it; only its existence counts.
//
// POSIX backend: the mutex is the lock file "<folder>/<encoded name>.lock" with an open-file-
// description record lock (fcntl) over the whole file, which the system drops when the
// holding process ends in any way. Create tries an exclusive lock: success means nobody held
// the mutex, and the lock is then turned atomically into a shared one; otherwise the mutex
// exists and a shared lock is taken. The file is readable and writable for its owner and
// group only (mode 0660, whatever the umask), as the store is: the users of the store take
// part, and nobody else can open the file to hold the mutex (which would stop every upload,
// or with the exclusive lock keep every instance waiting); it is never removed. In the name,
// letters, digits, '-', '_' and '.' stay; every other character becomes "%XX" (two
// hexadecimal digits) or "%uXXXXXX" (above 0xFF), so that distinct names give distinct file
// names and none leaves the folder.
//
// `folder` should be the folder whose users the mutex serves: Tallybook passes its data
// folder, so that exactly the users allowed to use the store (who can already write there)
// share the mutex, nobody else can create or hold the file (no squatting as in a world-
// writable /tmp), and each data folder (as in tests) has its own mutex.
class SingleInstanceMutex {
public:
    SingleInstanceMutex() = default;
    ~SingleInstanceMutex();
    SingleInstanceMutex(const SingleInstanceMutex&) = delete;
    SingleInstanceMutex& operator=(const SingleInstanceMutex&) = delete;

    // Creates the mutex `name`, or opens it when it exists, and holds it. An object that
    // already holds a mutex answers Failed. An empty name answers Failed. Never waits longer
    // than a short fixed time: a mutex that cannot be had in it answers AlreadyExisted.
    MutexOpenResult Create(const std::wstring& name, const std::wstring& folder);

    // Whether anybody holds the mutex `name` in `folder`, without creating, opening for
    // holding, or waiting for it.
    static MutexProbeResult Probe(const std::wstring& name, const std::wstring& folder);

    // True while the object holds the mutex.
    bool IsHeld() const { return handle_ != kNoHandle; }

    // The file name that stands for `name` in the folder.
    static std::string LockFileName(const std::wstring& name);

private:
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;  // the system's handle of the held lock
};

}  // namespace platform
