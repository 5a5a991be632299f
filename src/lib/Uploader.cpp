#include "lib/Uploader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "files/DataFolders.h"
#include "files/DiagnosticLog.h"
#include "platform/ModulePin.h"
#include "platform/SingleInstanceMutex.h"
#include "store/CppSQLite3DB.h"
#include "store/zr_StatisticDB.h"
#include "upload/UploadCycle.h"

struct Uploader::State {
    State(InstallSettings installSettings, std::chrono::milliseconds every)
        : settings(std::move(installSettings)), interval(every), store(settings, CppSQLite3DB::kDefaultBusyTimeoutMs) {}

    const InstallSettings settings;
    const std::chrono::milliseconds interval;
    zr_StatisticDB store;  // a delete after "success" waits for the store as a run's does

    std::mutex lock;
    std::condition_variable changed;
    bool due = false;                 // a commit since the last upload
    bool stop = false;                // end after at most one more upload
    bool lastUpload = false;          // with stop: upload once more, interval or not
    std::atomic<bool> cancel{false};  // ends an exchange under way; no further batch follows
    bool ended = true;                // no thread runs
    std::chrono::steady_clock::time_point lastStart{};
    bool uploadedOnce = false;

    // One upload: the lock, then batches while the server accepts them and hits remain. The lock
    // is let go at the end: the host process lives on, and runs and later uploads need it.
    void UploadNow() {
        platform::SingleInstanceMutex mutex;
        struct ReleaseAtEnd {
            platform::SingleInstanceMutex& mutex;
            ~ReleaseAtEnd() { mutex.Release(); }
        } releaseAtEnd{mutex};
        const platform::MutexOpenResult held = mutex.Create(kSingleInstanceMutexName, GetDataFolder());
        if (held == platform::MutexOpenResult::AlreadyExisted) {
            LogPrintW(L"Tallybook Runing Now");
            return;
        }
        if (held == platform::MutexOpenResult::Foreign) {
            LogPrintW(L"Single-instance lock file refused: not a plain file of ours, upload skipped");
            return;
        }
        while (!cancel && SendHITStatis(store, settings, &cancel)) {
            std::lock_guard<std::mutex> guard(lock);
            if (stop && !lastUpload) break;
        }
    }

    void Run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            const auto next = lastStart + interval;
            const bool intervalPassed = !uploadedOnce || std::chrono::steady_clock::now() >= next;
            if (stop) {
                if (lastUpload) {
                    lastUpload = false;
                    guard.unlock();
                    UploadNow();
                    guard.lock();
                }
                break;
            }
            if (due && intervalPassed) {
                due = false;
                uploadedOnce = true;
                lastStart = std::chrono::steady_clock::now();
                guard.unlock();
                UploadNow();
                guard.lock();
                continue;
            }
            if (due)
                changed.wait_until(guard, next);
            else
                changed.wait(guard);
        }
        ended = true;
        changed.notify_all();
    }
};

Uploader::Uploader(InstallSettings settings, std::chrono::milliseconds interval)
    : state_(std::make_shared<State>(std::move(settings), interval)) {}

// Without a Finish before (close failed on the way): the thread is asked to end at once, and
// waited for a short while; it is let go (the module pinned) only when it waits for the store.
Uploader::~Uploader() {
    if (thread_.joinable()) Finish(false, std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

bool Uploader::Start() {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->ended = false;
    }
    try {
        // The thread shares the state, so that a thread let go by Finish keeps what it uses.
        thread_ = std::thread([state = state_] { state->Run(); });
        return true;
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->ended = true;
        return false;
    }
}

void Uploader::Committed() {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->due = true;
    }
    state_->changed.notify_all();
}

bool Uploader::Finish(bool lastUpload, std::chrono::steady_clock::time_point deadline) {
    if (!thread_.joinable()) return true;
    // The last part of the time is kept for the thread to end after a cancel.
    constexpr std::chrono::milliseconds kMostKeptToEnd{250};
    const auto now = std::chrono::steady_clock::now();
    const auto keptToEnd = std::min<std::chrono::steady_clock::duration>(
        kMostKeptToEnd, deadline > now ? (deadline - now) / 4 : std::chrono::steady_clock::duration::zero());
    const auto ended = [this] { return state_->ended; };

    bool endedInTime = false;
    {
        std::unique_lock<std::mutex> guard(state_->lock);
        if (!state_->stop) {
            state_->stop = true;
            state_->lastUpload = lastUpload;
            state_->changed.notify_all();
        }
        endedInTime = state_->changed.wait_until(guard, deadline - keptToEnd, ended);
        if (!endedInTime) {
            state_->cancel = true;
            endedInTime = state_->changed.wait_until(guard, deadline, ended);
        }
    }
    if (endedInTime) {
        // It has left Run: what remains is the return through the thread's start, moments.
        thread_.join();
        return true;
    }
    // Waiting for a store another process holds locked: the thread goes on alone, and the
    // library stays loaded under it whatever the host unloads.
    platform::PinModule();
    thread_.detach();
    return false;
}
