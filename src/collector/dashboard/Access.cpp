/*
 * Compares an offered token with the configured one and keeps open sessions and recent failures in
 * memory. A login first prunes what has aged out, then checks the failure limits, then the token,
 * and stores a new session under the digest of its id; SessionOpen and LogOut digest the id they
 * are given to find that entry. One mutex guards the sessions and both failure records, and Prune
 * expects its caller to hold it.
 */
#include "collector/dashboard/Access.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <ctime>

#include "collector/ingest/MachineKey.h"

namespace collector {

namespace {

// Sessions are kept by the digest of their id: a lookup's timing tells nothing of a real id.
std::string Digest(std::string_view text) { return Sha256Hex(text); }

// Failures are appended as they come, so the loop can stop at the first time still inside the
// window.
void DropBefore(std::deque<std::int64_t>& times, std::int64_t since) {
    while (!times.empty() && times.front() <= since) times.pop_front();
}

}  // namespace

Access::Access(std::string token, AccessOptions options, Clock clock)
    : tokenDigest_(Digest(token)),
      options_(options),
      clock_(clock ? std::move(clock) : Clock([] { return static_cast<std::int64_t>(std::time(nullptr)); })) {}

bool Access::TokenMatches(std::string_view token) const {
    // Digests have one length whatever was offered, so the comparison's time says nothing.
    const std::string offered = Digest(token);
    return CRYPTO_memcmp(offered.data(), tokenDigest_.data(), offered.size()) == 0;
}

Access::Login Access::LogIn(std::string_view offered, const std::string& address, std::string& session,
                            std::int64_t& retryAfter) {
    const std::int64_t now = clock_();
    std::lock_guard<std::mutex> lock(mutex_);
    Prune(now);
    auto& mine = failures_[address];
    const std::deque<std::int64_t>* full = nullptr;
    // While a limit is reached even the right token is turned away, and the attempt is not
    // recorded, so asking again does not lengthen the wait.
    if (mine.size() >= options_.failuresPerAddress)
        full = &mine;
    else if (allFailures_.size() >= options_.failuresOverall)
        full = &allFailures_;
    if (full) {
        // With a window of 300 s, an oldest failure at 100 and now at 250, the wait is 150: at 400
        // Prune drops that failure and the count falls below the limit.
        retryAfter = std::max<std::int64_t>(1, full->front() + options_.failureWindowSeconds - now);
        return Login::Limited;
    }
    if (!TokenMatches(offered)) {
        mine.push_back(now);
        allFailures_.push_back(now);
        return Login::Refused;
    }
    session = RandomHex(32);
    if (session.empty()) return Login::Refused;
    if (sessions_.size() >= options_.maxSessions) {
        const auto soonest = std::min_element(sessions_.begin(), sessions_.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; });
        sessions_.erase(soonest);
    }
    sessions_[Digest(session)] = now + options_.sessionSeconds;
    return Login::Opened;
}

bool Access::SessionOpen(std::string_view session) {
    if (session.empty()) return false;
    const std::string key = Digest(session);
    const std::int64_t now = clock_();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(key);
    if (found == sessions_.end()) return false;
    // The expiry was fixed at login; using a session does not extend it.
    if (found->second <= now) {
        sessions_.erase(found);
        return false;
    }
    return true;
}

void Access::LogOut(std::string_view session) {
    const std::string key = Digest(session);
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(key);
}

void Access::Prune(std::int64_t now) {
    const std::int64_t since = now - options_.failureWindowSeconds;
    DropBefore(allFailures_, since);
    // Addresses with no failure left in the window are erased, so the map does not keep every
    // address that ever failed.
    for (auto it = failures_.begin(); it != failures_.end();) {
        DropBefore(it->second, since);
        it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
    std::erase_if(sessions_, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace collector
