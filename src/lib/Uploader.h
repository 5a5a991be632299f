// The recording library's upload thread: after a commit, when no upload ran in the last interval
// and the single-instance lock is free, it runs the upload cycle (batches of at most 100, each
// deleted only on the exact "success") with a store connection of its own.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "files/InstallSettings.h"

class Uploader {
public:
    // Nothing runs before Start. `interval`: the least time between the starts of two uploads.
    Uploader(InstallSettings settings, std::chrono::milliseconds interval);
    // Without a Finish before: asks a running thread to end at once, without a last upload, and
    // finishes it as Finish does within a second.
    ~Uploader();
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    // Starts the thread; false when it could not be made.
    bool Start();
    // A commit happened: an upload is due once the interval since the last one has passed.
    void Committed();
    // Asks for a last upload (when `lastUpload`) and for the thread to end, and waits for it until
    // `deadline`. An exchange still under way near the deadline is cancelled (its rows stay for a
    // later upload), so that the thread ends in time. True when it ended, and it is then joined:
    // none of its code runs any more. Otherwise (it was waiting for the store) it is let go and
    // ends on its own once the store answers; what it needs lives as long as it does, and the
    // module is pinned (platform/ModulePin.h) so that unloading the library cannot take its
    // code away. Only the first call does anything.
    bool Finish(bool lastUpload, std::chrono::steady_clock::time_point deadline);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;  // joinable from Start until Finish joined or let go of it
};
