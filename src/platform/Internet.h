// The system's internet layer, as the upload's HTTP client uses it: a session, a connection to
// one server and port, and one request on it. The client above shapes the request (verb, object,
// headers, how the reply is read); a backend only carries it.
//
// Failure: every operation that reaches the network throws InternetError, which tells a
// time-out from other failures; nothing else is thrown. Proxies come from the system's own
// settings (on POSIX the http_proxy, https_proxy and no_proxy variables); https always checks
// the server's certificate and host name against the system's trust store.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Url.h"

namespace platform {

class InternetError : public std::runtime_error {
public:
    InternetError(const std::string& what, bool timedOut) : std::runtime_error(what), timedOut_(timedOut) {}
    bool timedOut() const { return timedOut_; }

private:
    bool timedOut_;
};

// The system cannot provide what a request needs (on POSIX: the TLS part that https loads, or
// TLS itself cannot start). The request fails before anything is sent to the server.
class InternetUnavailable : public InternetError {
public:
    explicit InternetUnavailable(const std::string& what) : InternetError(what, false) {}
};

// How long a request may take, how often a connection is tried, and how much reply is kept.
struct InternetLimits {
    // Bounds each connection attempt (name resolution and TLS handshake included) and, once
    // connected, any stretch without progress while sending or receiving. 0: no bound.
    uint32_t timeoutMs = 0;
    // Connection attempts before giving up (at least one is made). Only failures to connect are
    // tried again, never a request that reached the server.
    uint32_t connectAttempts = 1;
    // Bounds the whole exchange, from the first connection attempt of Send to the last Read,
    // retries included; past it the request fails as timed out. 0: no bound.
    uint32_t totalMs = 0;
    // The most reply body bytes a request takes in; a longer reply fails the request (not as a
    // time-out) as soon as it is known to be longer: once more has arrived, or when its announced
    // length exceeds the bound. 0: no bound.
    size_t replyLimit = 0;
    // Raised by another thread to end the exchange early: the step under way stops within about
    // kCancelCheck and the request fails, not as timed out. It must outlive the request. Null: never.
    const std::atomic<bool>* cancel = nullptr;
};

// How often a waiting request looks at InternetLimits::cancel.
inline constexpr std::chrono::milliseconds kCancelCheck{20};

// Whether `cancel` is given and raised.
inline bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// When a wait that may last until `end` wakes next: at `end` itself without a cancel flag,
// otherwise no later than kCancelCheck from now, to look at the flag.
inline std::chrono::steady_clock::time_point WakeForCancel(std::chrono::steady_clock::time_point end,
                                                           const std::atomic<bool>* cancel) {
    return cancel == nullptr ? end : std::min(end, std::chrono::steady_clock::now() + kCancelCheck);
}

// One request: headers, then Send, then Read until it gives 0. Its connection outlives it.
class InternetRequest {
public:
    virtual ~InternetRequest() = default;
    // Adds one header line ("Name: value") unless the request already has one of that name.
    virtual void AddHeader(const std::string& line) = 0;
    // Sends the request with all bytes of `body` as its content (their count as Content-Length)
    // and waits for the reply to begin.
    virtual void Send(const std::string& body) = 0;
    // Copies up to `size` further bytes of the reply body into `buffer`; 0 at its end.
    virtual size_t Read(char* buffer, size_t size) = 0;
};

// The server side of requests: scheme, host and port, and the limits its requests keep.
class InternetConnection {
public:
    virtual ~InternetConnection() = default;
    // Limits for requests opened after this call.
    virtual void SetLimits(const InternetLimits& limits) = 0;
    // A request with `verb` on `object` (path and query). Nothing is sent yet.
    virtual std::unique_ptr<InternetRequest> OpenRequest(const std::string& verb, const std::string& object) = 0;
};

// What every request of a session shares: the user agent, the proxy settings, the limits.
class InternetSession {
public:
    virtual ~InternetSession() = default;
    // A session with `userAgent`. Throws InternetError when the system cannot open one.
    static std::unique_ptr<InternetSession> Open(const std::string& userAgent);

    // Limits for connections made after this call.
    virtual void SetLimits(const InternetLimits& limits) = 0;
    // A connection to `host` and `port`; `secure` makes it https. Nothing is sent yet.
    virtual std::unique_ptr<InternetConnection> Connect(const UrlHost& host, uint16_t port, bool secure) = 0;
};

}  // namespace platform
