// Waiting in tests for something another thread or process does: polls a condition with a
// generous bound, so a slow machine never fails a case that would pass.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Polls `done` every millisecond for up to 10 s; true once it holds.
inline bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace testsupport
