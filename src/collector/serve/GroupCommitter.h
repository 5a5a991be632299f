// The one writer of the store: documents from every connection queue here, and its thread
// commits all that are waiting in one transaction (one sync for the group), then tells each
// document's sender how it ended. It also forgets old raw hits and document digests, and keeps
// the store's health for /healthz. The thread is started by the constructor and joined by Stop
// or the destructor; documents still queued then are committed first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "collector/serve/Metrics.h"
#include "collector/store/Store.h"

namespace collector {

struct CommitterOptions {
    int duplicateWindowHours = 24;
    int retainDays = 0;  // 0: raw hits are kept
    std::size_t maxQueuedDocuments = 4096;
    std::size_t maxGroupDocuments = 512;
};

class GroupCommitter {
public:
    enum class Result { Stored, Duplicate, Failed };
    using Done = std::function<void(Result)>;  // called on the writer's thread; must not block

    GroupCommitter(std::unique_ptr<Store> store, Metrics& metrics, CommitterOptions options);
    ~GroupCommitter();
    GroupCommitter(const GroupCommitter&) = delete;
    GroupCommitter& operator=(const GroupCommitter&) = delete;

    // Queues a document; false (and `done` is not called) when the queue is full or stopping.
    bool Submit(std::shared_ptr<const IncomingDocument> document, Done done);
    // Whether the last commit or probe of the store went through.
    bool Healthy() const { return healthy_.load(); }
    // Commits what is queued, then ends the thread; idempotent.
    void Stop();

private:
    struct Pending {
        std::shared_ptr<const IncomingDocument> document;
        Done done;
    };
    void Loop();
    void Maintain(std::int64_t now);

    std::unique_ptr<Store> store_;
    Metrics& metrics_;
    const CommitterOptions options_;
    std::atomic<bool> healthy_{true};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace collector
