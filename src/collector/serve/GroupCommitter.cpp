/*
 * Gathers documents from many threads into group commits made by a single thread. Submit queues
 * under the mutex; Loop takes a group, commits it with the mutex released, updates health and
 * metrics, and calls each document's callback. When nothing is queued, the same loop probes the
 * store, and it also runs Maintain at intervals. Stop sets a flag and waits while Loop empties the
 * queue.
 */
#include "collector/serve/GroupCommitter.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace collector {

namespace {

constexpr std::chrono::seconds kProbeEvery{5};
constexpr std::int64_t kMaintainEverySeconds = 600;

}  // namespace

// The thread starts in the last initializer. `thread_` must stay the last member, because Loop
// uses the others at once.
GroupCommitter::GroupCommitter(std::unique_ptr<Store> store, Metrics& metrics, CommitterOptions options)
    : store_(std::move(store)), metrics_(metrics), options_(options), thread_([this] { Loop(); }) {}

GroupCommitter::~GroupCommitter() { Stop(); }

// Must not be called from a Done callback: that runs on the thread being joined here.
void GroupCommitter::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool GroupCommitter::Submit(std::shared_ptr<const IncomingDocument> document, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= options_.maxQueuedDocuments) return false;
        queue_.push_back(Pending{std::move(document), std::move(done)});
    }
    wake_.notify_one();
    return true;
}

void GroupCommitter::Maintain(std::int64_t now) {
    // With 30 days the bound is now - 2,592,000 seconds. The 64-bit operand keeps the product from
    // overflowing an int.
    const std::int64_t rawBefore = options_.retainDays > 0 ? now - std::int64_t{options_.retainDays} * 86400 : 0;
    const std::int64_t digestsBefore = now - std::int64_t{options_.duplicateWindowHours} * 3600;
    try {
        store_->Forget(rawBefore, digestsBefore);
    } catch (const StoreError&) {
        // Not final: the next commit or idle probe sets the flag anew.
        healthy_ = false;
    }
}

void GroupCommitter::Loop() {
    std::int64_t lastMaintained = 0;
    for (;;) {
        std::vector<Pending> group;
        bool stopping;
        {
            std::unique_lock lock(mutex_);
            if (queue_.empty() && !stopping_)
                wake_.wait_for(lock, kProbeEvery, [&] { return stopping_ || !queue_.empty(); });
            // Takes no more than one group; the rest waits for the next turn. maxGroupDocuments
            // must be at least 1, or the queue would not drain and Stop would wait forever.
            while (!queue_.empty() && group.size() < options_.maxGroupDocuments) {
                group.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            stopping = stopping_ && queue_.empty();
        }
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        if (group.empty()) {
            if (stopping) return;
            healthy_ = store_->Writable();
        } else {
            std::vector<const IncomingDocument*> documents;
            documents.reserve(group.size());
            // Borrowed pointers: `group` owns the documents until the callbacks have run.
            for (const Pending& p : group) documents.push_back(p.document.get());
            const auto started = std::chrono::steady_clock::now();
            std::vector<CommitOutcome> outcomes;
            bool ok = true;
            try {
                outcomes = store_->Commit(documents, now - std::int64_t{options_.duplicateWindowHours} * 3600);
            } catch (const StoreError& error) {
                ok = false;
                // Reads the flag before it is updated below, so repeated commit failures do not
                // print a line each.
                if (healthy_) std::fprintf(stderr, "tallybook-collector: %s\n", error.what());
            }
            healthy_ = ok;
            metrics_.ObserveCommit(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            for (std::size_t i = 0; i < group.size(); ++i) {
                Result result = Result::Failed;
                // Outcomes are matched to documents by position. After a failed commit the vector
                // is empty, and testing `ok` first avoids indexing it.
                if (ok && outcomes[i] == CommitOutcome::Duplicate) {
                    result = Result::Duplicate;
                    metrics_.CountDuplicate();
                } else if (ok) {
                    result = Result::Stored;
                    std::uint64_t unsplit = 0;
                    for (const HitRecord& hit : group[i].document->hits) unsplit += hit.split ? 0 : 1;
                    metrics_.CountStored(group[i].document->hits.size(), unsplit);
                }
                // Called without the mutex held, so a callback may call Submit.
                group[i].done(result);
            }
        }
        // `lastMaintained` starts at 0, so the first turn that gets here runs Maintain. Busy turns
        // get here too, so steady load does not put it off.
        if (now - lastMaintained >= kMaintainEverySeconds) {
            Maintain(now);
            lastMaintained = now;
        }
    }
}

}  // namespace collector
