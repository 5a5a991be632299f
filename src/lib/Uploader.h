// The recording library's upload thread: after a commit, when no upload ran in the last interval
// and the single-instance lock is free, it runs the upload cycle (batches of at most 100, each
// deleted only on the exact "success") with a store connection of its own.
#pragma once

#include <chrono>
#include <memory>

#include "files/InstallSettings.h"

class Uploader {
public:
    // Nothing runs before Start. `interval`: the least time between the starts of two uploads.
    Uploader(InstallSettings settings, std::chrono::milliseconds interval);
    // Asks a running thread to end at once (an exchange under way is cancelled), without a last
    // upload and without waiting for it.
    ~Uploader();
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    // Starts the thread; false when it could not be made.
    bool Start();
    // A commit happened: an upload is due once the interval since the last one has passed.
    void Committed();
    // Asks for a last upload (when `lastUpload`) and for the thread to end, and waits for it until
    // `deadline`. An exchange still under way near the deadline is cancelled (its rows stay for a
    // later upload), so that the thread ends in time. True when it ended; otherwise (it was
    // waiting for the store) it is let go and ends on its own once the store answers; what it
    // needs lives as long as it does.
    bool Finish(bool lastUpload, std::chrono::steady_clock::time_point deadline);

private:
    struct State;
    std::shared_ptr<State> state_;
};
