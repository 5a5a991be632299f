// A named, machine-wide mutex that is only tested for existence: the first process to create
// it learns so, and it lasts while any process that created or opened it lives.
#pragma once

#include <memory>
#include <string>

namespace platform {

enum class MutexOpenResult {
    Created,         // no process held the mutex: this one made it
    AlreadyExisted,  // another holder (process or object) was alive, or one this account may not open
    Failed,          // the mutex could not be created or opened
    Foreign,         // something that is not the mutex stands in its place: treat it as held
};

// What a look at the mutex without taking it found.
enum class MutexProbeResult {
    Held,     // a holder is alive
    Free,     // nobody holds it (or it was never made)
    Unknown,  // it could not be looked at (no access, for instance)
};

// Holds the named mutex from a successful Create at least until the object is destroyed, and
// at most until the process ends, in any way; the system lets go of it then. Nobody waits on
// it; only its existence counts, and holding it never blocks another holder.
//
// `folder` names the folder whose users share the mutex: Tallybook passes its data folder, so
// that exactly the users of the store share it. A mutex is one name in one folder; where the
// system keeps named mutexes in a name space of its own (Windows: the session's), the name
// alone decides and `folder` is not used.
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

    // Lets go of the mutex now instead of at the end of the process (a holder inside a process
    // that lives on, such as a host of the library); afterwards the object may Create again.
    // Nothing happens when it holds none.
    void Release();

    // True while the object holds the mutex.
    bool IsHeld() const { return hold_ != nullptr; }

private:
    struct Hold;  // what the system holds the mutex by (each backend defines it and its release)
    struct ReleaseHold {
        void operator()(Hold* hold) const;
    };
    std::unique_ptr<Hold, ReleaseHold> hold_;
};

}  // namespace platform
