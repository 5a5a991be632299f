// The collector's counters, shown as Prometheus text at /metrics. Safe to update from any
// thread; nothing in them comes from what a client sent.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace collector {

class Metrics {
public:
    // How an ingestion request ended.
    enum class Outcome { Success, Duplicate, Refused, StoreError, Busy, NumOutcomes };

    void CountRequest(Outcome outcome) { requests_[static_cast<std::size_t>(outcome)]++; }
    void CountRefusal(const std::string& reason);  // reason: a fixed name, never client text
    void CountStored(std::uint64_t hits, std::uint64_t unsplit) {
        hits_ += hits;
        unsplit_ += unsplit;
    }
    void CountDuplicate() { duplicates_++; }
    void ObserveCommit(double seconds);
    void ConnectionOpened() { connections_++; }
    void ConnectionClosed() { connections_--; }
    std::int64_t OpenConnections() const { return connections_.load(); }

    std::string Text() const;

private:
    static constexpr std::array<double, 12> kBuckets{0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Outcome::NumOutcomes)> requests_{};
    std::atomic<std::uint64_t> hits_{0}, unsplit_{0}, duplicates_{0};
    std::atomic<std::int64_t> connections_{0};
    mutable std::mutex mutex_;  // guards the refusals and the histogram
    std::map<std::string, std::uint64_t> refusals_;
    std::array<std::uint64_t, kBuckets.size()> buckets_{};
    std::uint64_t commits_ = 0;
    double commitSeconds_ = 0;
};

}  // namespace collector
