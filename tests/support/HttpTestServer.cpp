#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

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

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

constexpr std::size_t kMaxHeaderBytes = 1 << 20;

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
    Fd listener;
    Fd wakeRead;
    Fd wakeWrite;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    HttpReply reply;
    std::function<void(const RecordedRequest&)> hook;
    std::vector<RecordedRequest> requests;
    std::size_t connections = 0;

    std::atomic<bool> stopping{false};
    std::thread thread;

    enum class Wait { Ready, Stopped, TimedOut };

    // Waits until `fd` is readable, the server stops, or `timeoutMs` passes (-1: no limit).
    Wait WaitReadable(int fd, int timeoutMs) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
        for (;;) {
            if (stopping) return Wait::Stopped;
            const int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Wait::Stopped;
            if (stopping || (fds[1].revents & POLLIN)) return Wait::Stopped;
            return n == 0 ? Wait::TimedOut : Wait::Ready;
        }
    }

    // Appends what one receive brings; false at the end of the stream, on errors or when stopping.
    bool ReadSome(int fd, std::string& data, int timeoutMs = -1) const {
        if (WaitReadable(fd, timeoutMs) != Wait::Ready) return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    static bool SendAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    std::optional<RecordedRequest> ReadRequest(int fd) const {
        std::string data;
        std::size_t headerEnd;
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (data.size() > kMaxHeaderBytes || !ReadSome(fd, data)) return std::nullopt;
        }

        RecordedRequest request;
        const std::string head = data.substr(0, headerEnd);
        std::size_t lineStart = 0;
        bool first = true;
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
        if (const auto contentLength = request.Header("Content-Length"))
            length = static_cast<std::size_t>(std::strtoull(contentLength->c_str(), nullptr, 10));
        if (const auto expect = request.Header("Expect"); expect && EqualsNoCase(*expect, "100-continue")) {
            if (!SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
        }

        request.body = data.substr(headerEnd + 4);
        while (request.body.size() < length) {
            if (!ReadSome(fd, request.body)) return std::nullopt;
        }
        request.body.resize(length);
        return request;
    }

    // Reads and drops whatever arrives until the peer closes, the server stops or `timeoutMs` passes.
    void DrainUntilClosed(int fd, int timeoutMs) const {
        std::string ignored;
        while (ReadSome(fd, ignored, timeoutMs)) ignored.clear();
    }

    void Serve(int fd) {
        HttpReply current;
        {
            std::lock_guard lock(mutex);
            ++connections;
            current = reply;
        }
        if (current.kind == HttpReply::Kind::Close) return;

        std::optional<RecordedRequest> request = ReadRequest(fd);
        if (!request) return;
        std::function<void(const RecordedRequest&)> onRequest;
        {
            std::lock_guard lock(mutex);
            requests.push_back(*request);
            onRequest = hook;
        }
        if (onRequest) onRequest(*request);

        if (current.kind == HttpReply::Kind::Hang) {
            DrainUntilClosed(fd, -1);
            return;
        }
        if (current.delay.count() > 0 &&
            WaitReadable(wakeRead.get(), static_cast<int>(current.delay.count())) == Wait::Stopped)
            return;
        std::string response = "HTTP/1.1 " + std::to_string(current.status) + " " + ReasonPhrase(current.status) +
                               "\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(current.body.size()) + "\r\nConnection: close\r\n\r\n";
        response += current.body;
        if (!SendAll(fd, response)) return;
        ::shutdown(fd, SHUT_WR);
        DrainUntilClosed(fd, 2000);
    }

    void Run() {
        for (;;) {
            if (WaitReadable(listener.get(), -1) != Wait::Ready) return;
            Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.get() < 0) continue;
            Serve(connection.get());
        }
    }
};

HttpTestServer::HttpTestServer(HttpReply reply, std::uint16_t port) : state_(std::make_unique<State>()) {
    state_->reply = std::move(reply);
    state_->listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (state_->listener.get() < 0) throw std::runtime_error("socket failed");
    const int on = 1;
    ::setsockopt(state_->listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = LoopbackAddress(port);
    if (::bind(state_->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
    if (::listen(state_->listener.get(), 64) != 0) throw std::runtime_error("listen failed");
    socklen_t length = sizeof address;
    ::getsockname(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    state_->port = ntohs(address.sin_port);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    state_->wakeRead = Fd(pipeFds[0]);
    state_->wakeWrite = Fd(pipeFds[1]);
    state_->thread = std::thread([state = state_.get()] { state->Run(); });
}

HttpTestServer::~HttpTestServer() {
    state_->stopping = true;
    const char wake = 'x';
    [[maybe_unused]] const ssize_t written = ::write(state_->wakeWrite.get(), &wake, 1);
    state_->thread.join();
}

std::uint16_t HttpTestServer::port() const { return state_->port; }

std::string HttpTestServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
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

std::uint16_t UnusedLocalPort() {
    Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = LoopbackAddress(0);
    if (probe.get() < 0 || ::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a probe socket");
    socklen_t length = sizeof address;
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace testsupport
