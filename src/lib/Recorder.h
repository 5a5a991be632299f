// The recording library's handle: the settings and the collection switch read once, the hits
// queued in memory and drained into the store by the hit push thread, and the upload thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "files/CollectionSwitch.h"
#include "files/InstallSettings.h"

class CHitQueue;
class Uploader;
class zr_StatisticDB;

// Answers are the codes of include/tallybook.h. Record and Flush may be called from any number
// of threads; Close from one, after every other call has returned.
class Recorder {
public:
    static constexpr std::size_t kDefaultQueueLimit = 10000;
    static constexpr unsigned kDefaultUploadIntervalS = 10;
    // How long one store attempt of the push thread waits for a lock another connection holds.
    static constexpr int kStoreBusyMs = 100;

    // Reads `settings` (and through them the collection switch); nothing is started or opened.
    explicit Recorder(InstallSettings settings);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    int Record(const char* hit);
    int Flush(unsigned timeoutMs);
    int Close(unsigned timeoutMs);
    std::uint64_t Dropped() const { return dropped_; }

private:
    friend class RecorderPeer;  // tests and benchmarks

    // Starts the store, the queue and both threads on the first hit; false when a thread could
    // not be made.
    bool StartOnce();

    const InstallSettings settings_;
    const CollectionState collection_;
    const std::size_t queueLimit_;
    const std::chrono::seconds uploadInterval_;

    std::once_flag macOnce_;
    std::string mac_;

    std::once_flag startOnce_;
    std::atomic<bool> started_{false};
    std::unique_ptr<zr_StatisticDB> store_;
    std::unique_ptr<Uploader> uploader_;
    std::unique_ptr<CHitQueue> queue_;  // last: its worker ends before the store and uploader go
    std::atomic<std::uint64_t> dropped_{0};
};
