// Who may see the dashboard: the holder of the configured token, sent with each request as
// `Authorization: Bearer TOKEN` or typed once into the login form, which opens a session kept
// here in memory until it expires or is ended by a logout. Failed logins are limited per peer
// address and over all addresses. Safe to use from several threads.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace collector {

struct AccessOptions {
    std::int64_t sessionSeconds = 12 * 3600;
    std::size_t maxSessions = 1000;  // past it the session closest to expiry ends
    std::int64_t failureWindowSeconds = 300;
    std::size_t failuresPerAddress = 5;  // within the window, from one address
    std::size_t failuresOverall = 50;    // within the window, from all addresses together
};

class Access {
public:
    using Clock = std::function<std::int64_t()>;  // seconds; std::time by default

    Access(std::string token, AccessOptions options = {}, Clock clock = {});

    enum class Login { Opened, Refused, Limited };
    // Checks `offered` against the token unless `address` (or everyone) failed too often of
    // late; on Opened sets `session` to a new session id (64 hexadecimal digits), on Limited
    // sets `retryAfter` to the seconds until another attempt is heard.
    Login LogIn(std::string_view offered, const std::string& address, std::string& session, std::int64_t& retryAfter);

    // Whether `token` is the configured token (in constant time), and whether `session` is open.
    bool TokenMatches(std::string_view token) const;
    bool SessionOpen(std::string_view session);
    // Ends the session; a later request carrying its id is refused.
    void LogOut(std::string_view session);

private:
    void Prune(std::int64_t now);

    const std::string tokenDigest_;
    const AccessOptions options_;
    const Clock clock_;
    std::mutex mutex_;
    std::map<std::string, std::int64_t> sessions_;              // digest of the id -> expiry
    std::map<std::string, std::deque<std::int64_t>> failures_;  // address -> times of failures
    std::deque<std::int64_t> allFailures_;
};

}  // namespace collector
