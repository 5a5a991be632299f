/*
 * Keeps running totals and renders them as one Prometheus text page. Plain counts are atomics,
 * while the refusals and the commit histogram change under mutex_, since one update touches a map
 * or several fields. Text reads the atomics one by one before it takes the lock, so the page is
 * not a single snapshot.
 */
#include "collector/serve/Metrics.h"

#include <sstream>

namespace collector {

void Metrics::CountRefusal(const std::string& reason) {
    std::lock_guard lock(mutex_);
    // A new reason starts at zero here, so it appears in the output only after its first refusal.
    refusals_[reason]++;
}

void Metrics::ObserveCommit(double seconds) {
    std::lock_guard lock(mutex_);
    // Buckets are cumulative, as Prometheus expects: a commit of 0.03 s raises each bucket from
    // 0.05 to 5, and one of 7 s raises none and counts only in commits_.
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i]) buckets_[i]++;
    commits_++;
    commitSeconds_ += seconds;
}

std::string Metrics::Text() const {
    // Indexed by Outcome, so the names must match the enum in order and number.
    static constexpr const char* kOutcomes[] = {"success", "duplicate", "refused", "store_error", "busy"};
    std::ostringstream out;
    out << "# HELP tallybook_collector_requests_total Upload requests by how they ended.\n"
           "# TYPE tallybook_collector_requests_total counter\n";
    for (std::size_t i = 0; i < requests_.size(); ++i)
        out << "tallybook_collector_requests_total{outcome=\"" << kOutcomes[i] << "\"} " << requests_[i].load() << "\n";
    out << "# HELP tallybook_collector_hits_stored_total Hits kept.\n"
           "# TYPE tallybook_collector_hits_stored_total counter\n"
           "tallybook_collector_hits_stored_total "
        << hits_.load()
        << "\n# HELP tallybook_collector_hits_unsplit_total Hits kept whole because their fields could not be told "
           "apart.\n# TYPE tallybook_collector_hits_unsplit_total counter\ntallybook_collector_hits_unsplit_total "
        << unsplit_.load()
        << "\n# HELP tallybook_collector_duplicates_total Documents answered success without being kept again.\n"
           "# TYPE tallybook_collector_duplicates_total counter\ntallybook_collector_duplicates_total "
        << duplicates_.load()
        << "\n# HELP tallybook_collector_open_connections Connections open now.\n"
           "# TYPE tallybook_collector_open_connections gauge\ntallybook_collector_open_connections "
        << connections_.load() << "\n";
    // Held until the return, so that buckets, sum and count describe the same commits.
    std::lock_guard lock(mutex_);
    out << "# HELP tallybook_collector_documents_refused_total Documents refused, by reason.\n"
           "# TYPE tallybook_collector_documents_refused_total counter\n";
    for (const auto& [reason, count] : refusals_)
        out << "tallybook_collector_documents_refused_total{reason=\"" << reason << "\"} " << count << "\n";
    out << "# HELP tallybook_collector_commit_seconds Time of one group commit.\n"
           "# TYPE tallybook_collector_commit_seconds histogram\n";
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        out << "tallybook_collector_commit_seconds_bucket{le=\"" << kBuckets[i] << "\"} " << buckets_[i] << "\n";
    // The +Inf bucket holds every commit, so it must equal the count below.
    out << "tallybook_collector_commit_seconds_bucket{le=\"+Inf\"} " << commits_ << "\n"
        << "tallybook_collector_commit_seconds_sum " << commitSeconds_ << "\n"
        << "tallybook_collector_commit_seconds_count " << commits_ << "\n";
    return out.str();
}

}  // namespace collector
