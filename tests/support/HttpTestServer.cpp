/*
 * Runs a small HTTP server on one background thread: it accepts a connection, reads one request,
 * records it and answers as the current reply says before it accepts the next. The test's threads
 * and the server thread share one state object, whose mutex guards the reply, the hook, the
 * recorded requests and the connection count, while an atomic flag asks the thread to stop. Waits
 * for incoming data are cut into short slices so that this flag is noticed soon; sends are bounded
 * by a time limit instead. The destructor sets the flag and joins the thread before the state goes
 * away.
 */
#include "support/HttpTestServer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/LoopbackSocket.h"

namespace testsupport {

namespace {

#ifdef _WIN32
using IoSize = int;
constexpr int kSendFlags = 0;
constexpr int kShutdownSend = SD_SEND;

int PollSockets(pollfd* fds, unsigned long count, int timeoutMs) { return ::WSAPoll(fds, count, timeoutMs); }
// Winsock does not report its errors through errno, so the retry loops treat a negative result on
// Windows as a real failure.
bool Interrupted() { return false; }

// Accepted sockets take the listener's non-blocking mode over on Windows and are set back to
// blocking; they are not inherited either: started programs must not hold the server's connections.
NativeSocket AcceptConnection(NativeSocket listener) {
    const NativeSocket s = ::accept(listener, nullptr, nullptr);
    if (s != kNoSocket) {
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        u_long off = 0;
        ::ioctlsocket(s, FIONBIO, &off);
    }
    return s;
}
// A send that cannot go on for this long fails, so that a peer that stops reading cannot hold
// the server thread (and its stop) without end.
void LimitSendTime(NativeSocket s, int ms) {
    const DWORD limit = static_cast<DWORD>(ms);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}
#else
using IoSize = ssize_t;
// Without this flag, sending to a client that has already closed raises SIGPIPE, which by default
// ends the whole test program.
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutdownSend = SHUT_WR;

int PollSockets(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
bool Interrupted() { return errno == EINTR; }

// Accepted sockets block as usual.
NativeSocket AcceptConnection(NativeSocket listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
// A send that cannot go on for this long fails, so that a peer that stops reading cannot hold
// the server thread (and its stop) without end.
void LimitSendTime(NativeSocket s, int ms) {
    // Splits the limit into whole seconds and microseconds: 10000 ms gives 10 s and 0 us, 1500 ms
    // would give 1 s and 500000 us.
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}
#endif

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string Trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return std::string(text.substr(begin, end - begin));
}

// A status not listed still gets a phrase, so the status line stays complete: 418 is sent as
// "HTTP/1.1 418 Status".
const char* ReasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Compared before each receive while the blank line is still missing, so a head can pass this size
// by up to one receive buffer before it is given up.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// Waits for sockets are cut into slices of this length so that a stopping server is noticed.
constexpr int kStopCheckMs = 20;
// SendAll does not look at the stop flag, so the destructor can wait about this long for a send to
// a client that has stopped reading.
constexpr int kSendLimitMs = 10000;

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (EqualsNoCase(key, name)) return value;
    return std::nullopt;
}

std::size_t RecordedRequest::HeaderCount(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& header : headers)
        if (EqualsNoCase(header.first, name)) ++count;
    return count;
}

HttpReply HttpReply::Text(std::string body, int status) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

HttpReply HttpReply::Delayed(std::string body, std::chrono::milliseconds delay) {
    HttpReply reply = Text(std::move(body));
    reply.delay = delay;
    return reply;
}

HttpReply HttpReply::Hang() {
    HttpReply reply;
    reply.kind = Kind::Hang;
    return reply;
}

HttpReply HttpReply::Close() {
    HttpReply reply;
    reply.kind = Kind::Close;
    return reply;
}

struct HttpTestServer::State {
    // The listener, the family and the port are written before the thread starts and only read
    // afterwards, so they need no lock.
    Socket listener;
    Loopback family = Loopback::IPv4;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    HttpReply reply;
    std::function<void(const RecordedRequest&)> hook;
    std::vector<RecordedRequest> requests;
    std::size_t connections = 0;

    std::atomic<bool> stopping{false};
    std::thread thread;

    enum class Wait { Ready, Stopped, TimedOut };

    // Waits until `s` is readable, the server stops, or `timeoutMs` passes (-1: no limit).
    Wait WaitReadable(NativeSocket s, int timeoutMs) const {
        // With -1 this deadline is already past, but it is never consulted: only a limit of zero
        // or more reaches the check below.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (stopping) return Wait::Stopped;
            int slice = kStopCheckMs;
            if (timeoutMs >= 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count();
                if (left <= 0) return Wait::TimedOut;
                // The last slice shrinks to the time left: with 7 ms to go the poll waits 7 ms,
                // not 20.
                slice = static_cast<int>(std::min<long long>(left, kStopCheckMs));
            }
            pollfd fds[1] = {};
            fds[0].fd = s;
            fds[0].events = POLLIN;
            const int n = PollSockets(fds, 1, slice);
            if (n < 0 && Interrupted()) continue;
            // A failed poll is reported like a stop: it ends the reading of a connection, and in
            // Run it ends the server thread.
            if (n < 0) return Wait::Stopped;
            // Ready also covers a hang-up or an error on the socket; the receive or accept that
            // follows then tells the caller.
            if (n > 0) return stopping ? Wait::Stopped : Wait::Ready;
        }
    }

    // Waits `delay` unless the server stops first; false when it stopped.
    bool Pause(std::chrono::milliseconds delay) const {
        const auto deadline = std::chrono::steady_clock::now() + delay;
        while (!stopping) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::milliseconds(0)) return true;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(kStopCheckMs)));
        }
        return false;
    }

    // Appends what one receive brings; false at the end of the stream, on errors or when stopping.
    bool ReadSome(NativeSocket fd, std::string& data, int timeoutMs = -1) const {
        if (WaitReadable(fd, timeoutMs) != Wait::Ready) return false;
        char buffer[65536];
        // The accepted socket blocks, but the wait above has just reported it readable, so this
        // returns what is there without filling the buffer first.
        const IoSize n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    static bool SendAll(NativeSocket fd, std::string_view bytes) {
        while (!bytes.empty()) {
            // The cap of 1 MiB keeps the length within the int that Winsock takes; a body of 2.5
            // MiB needs at least three rounds.
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
            const IoSize n = ::send(fd, bytes.data(), chunk, kSendFlags);
            if (n < 0 && Interrupted()) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Gathers bytes up to the blank line, splits the head into request line and headers, then
    // completes the body. The result is empty when the client closes early, the server stops, the
    // head grows too large or the request line lacks its two spaces; Serve then closes the
    // connection and records nothing.
    std::optional<RecordedRequest> ReadRequest(NativeSocket fd) const {
        std::string data;
        std::size_t headerEnd;
        // The search covers all the data again after each receive, so a blank line split between
        // two receives is still found.
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (data.size() > kMaxHeaderBytes || !ReadSome(fd, data)) return std::nullopt;
        }

        RecordedRequest request;
        const std::string head = data.substr(0, headerEnd);
        std::size_t lineStart = 0;
        bool first = true;
        // The head carries no final line break, so its last line ends at head.size() and moves
        // lineStart two past it, which ends the loop. For "GET / HTTP/1.1" alone, 14 characters,
        // lineStart becomes 16.
        while (lineStart <= head.size()) {
            std::size_t lineEnd = head.find("\r\n", lineStart);
            if (lineEnd == std::string::npos) lineEnd = head.size();
            const std::string_view line(head.data() + lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 2;
            if (first) {
                first = false;
                const std::size_t a = line.find(' ');
                if (a == std::string_view::npos) return std::nullopt;
                const std::size_t b = line.find(' ', a + 1);
                if (b == std::string_view::npos) return std::nullopt;
                // For "GET /x HTTP/1.1" the spaces are at a = 3 and b = 6, which gives "GET", "/x"
                // and "HTTP/1.1".
                request.method = std::string(line.substr(0, a));
                request.target = std::string(line.substr(a + 1, b - a - 1));
                request.version = std::string(line.substr(b + 1));
                continue;
            }
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            request.headers.emplace_back(std::string(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        }

        std::size_t length = 0;
        // Without this header the length stays 0 and the body is recorded as empty; the first such
        // header decides when there are several.
        if (const auto contentLength = request.Header("Content-Length"))
            length = static_cast<std::size_t>(std::strtoull(contentLength->c_str(), nullptr, 10));
        // A client that sends this header may hold its body back until the interim reply arrives,
        // so the reply has to go out before the body is read.
        if (const auto expect = request.Header("Expect"); expect && EqualsNoCase(*expect, "100-continue")) {
            if (!SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
        }

        // The receive that brought the end of the head may already have brought part of the body,
        // or all of it.
        request.body = data.substr(headerEnd + 4);
        while (request.body.size() < length) {
            if (!ReadSome(fd, request.body)) return std::nullopt;
        }
        // Drops bytes beyond the announced length: with 5 announced and 7 received, the body keeps
        // 5.
        request.body.resize(length);
        return request;
    }

    // Reads and drops whatever arrives until the peer closes, the server stops or `timeoutMs` passes.
    void DrainUntilClosed(NativeSocket fd, int timeoutMs) const {
        std::string ignored;
        while (ReadSome(fd, ignored, timeoutMs)) ignored.clear();
    }

    void Serve(NativeSocket fd) {
        HttpReply current;
        {
            // The count rises and the reply is copied under one lock, so once a test sees the new
            // count, a later SetReply no longer affects this connection.
            std::lock_guard lock(mutex);
            ++connections;
            current = reply;
        }
        if (current.kind == HttpReply::Kind::Close) return;

        std::optional<RecordedRequest> request = ReadRequest(fd);
        if (!request) return;
        std::function<void(const RecordedRequest&)> onRequest;
        {
            // The request is recorded before the hook runs, and the hook is copied so that it runs
            // without the lock. It may therefore call SetReply or Requests, which take the same
            // non-recursive mutex; a reply set there applies to the next connection.
            std::lock_guard lock(mutex);
            requests.push_back(*request);
            onRequest = hook;
        }
        if (onRequest) onRequest(*request);

        if (current.kind == HttpReply::Kind::Hang) {
            // The only thread stays here, so no other connection is accepted until this client
            // closes or the server stops.
            DrainUntilClosed(fd, -1);
            return;
        }
        if (current.delay.count() > 0 && !Pause(current.delay)) return;
        std::string response =
            "HTTP/1.1 " + std::to_string(current.status) + " " + ReasonPhrase(current.status) +
            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(current.body.size()) +
            "\r\nConnection: close\r\n\r\n";
        response += current.body;
        if (!SendAll(fd, response)) return;
        ::shutdown(fd, kShutdownSend);
        // The sending side is already shut down, so the client sees the end of the reply. Closing
        // with unread bytes could reset the connection and cost the client part of that reply,
        // hence the reading until it closes. The 2000 ms start anew with each receive.
        DrainUntilClosed(fd, 2000);
    }

    void Run() {
        for (;;) {
            if (WaitReadable(listener.get(), -1) != Wait::Ready) return;
            Socket connection(AcceptConnection(listener.get()));
            // A connection can vanish between the wait and the accept; the loop then simply waits
            // for the next one.
            if (!connection.valid()) continue;
            LimitSendTime(connection.get(), kSendLimitMs);
            Serve(connection.get());
        }
    }
};

HttpTestServer::HttpTestServer(HttpReply reply, std::uint16_t port, Loopback family)
    : state_(std::make_unique<State>()) {
    state_->reply = std::move(reply);
    state_->family = family;
    // The queue of 64 lets further clients connect while the single thread is still busy with an
    // earlier one.
    LoopbackListener listener = ListenOnLoopback(port, 64, 0, family);
    state_->listener = std::move(listener.socket);
    state_->port = listener.port;
    // Started last, when the state is complete; if listening throws, there is no thread to join.
    // The raw pointer stays valid because the destructor joins before state_ is released.
    state_->thread = std::thread([state = state_.get()] { state->Run(); });
}

HttpTestServer::~HttpTestServer() {
    state_->stopping = true;
    // Also waits for a hook that is still running, so a hook that never returns would block here.
    state_->thread.join();
}

std::uint16_t HttpTestServer::port() const { return state_->port; }

std::string HttpTestServer::Host() const { return state_->family == Loopback::IPv6 ? "[::1]" : "127.0.0.1"; }

std::string HttpTestServer::Url(std::string_view path) const {
    return "http://" + Host() + ":" + std::to_string(state_->port) + std::string(path);
}

void HttpTestServer::SetReply(HttpReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->reply = std::move(reply);
}

void HttpTestServer::OnRequest(std::function<void(const RecordedRequest&)> hook) {
    std::lock_guard lock(state_->mutex);
    state_->hook = std::move(hook);
}

std::vector<RecordedRequest> HttpTestServer::Requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t HttpTestServer::ConnectionCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

// Port 0 lets the system choose; the temporary listener lives until its port number has been
// copied out.
std::uint16_t UnusedLocalPort() {
    // Nothing listens on it once the listener is closed again.
    return ListenOnLoopback(0, 1).port;
}

}  // namespace testsupport
