#include "support/HostileHttpServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/LoopbackSocket.h"

namespace testsupport {

namespace {

constexpr std::uint64_t kHugeBody = 100ull * 1024 * 1024;

}  // namespace

struct HostileHttpServer::State {
    Hostility behaviour;
    std::string script;
    std::vector<Socket> queued;  // NeverAccept: the connections that fill the accept queue
    Socket listener;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> connections{0};
    std::atomic<std::uint64_t> sent{0};
    std::thread thread;

    enum class Ready { Yes, NotYet, Stop };

    // Waits up to `ms` for `events` on `fd`. A time-out is not readiness: the caller looks
    // again (and so notices a stopping server) instead of acting on a socket that has nothing.
    Ready Wait(int fd, short events, int ms) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, ms);
        if (stopping || (ready < 0 && errno != EINTR)) return Ready::Stop;
        return ready > 0 ? Ready::Yes : Ready::NotYet;
    }

    // Reads until the end of the request head (a blank line) arrives; false when it does not.
    bool ReadHead(int fd) {
        std::string head;
        char buffer[4096];
        while (!stopping && head.find("\r\n\r\n") == std::string::npos) {
            const Ready ready = Wait(fd, POLLIN, 100);
            if (ready == Ready::Stop) return false;
            if (ready == Ready::NotYet) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
            if (n > 0) head.append(buffer, static_cast<std::size_t>(n));
        }
        return !stopping;
    }

    // Sends all of `data`, waiting while the peer does not read; false when it cannot.
    bool SendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const Ready ready = Wait(fd, POLLOUT, 100);
            if (ready == Ready::Stop) return false;
            if (ready == Ready::NotYet) continue;
            const ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (n <= 0) continue;
            data += n;
            size -= static_cast<std::size_t>(n);
            sent += static_cast<std::uint64_t>(n);
        }
        return true;
    }
    bool SendAll(int fd, const std::string& text) { return SendAll(fd, text.data(), text.size()); }

    void Serve(Socket connection) {
        const int fd = connection.get();
        switch (behaviour) {
            case Hostility::TrickleForever: {
                // The reply's head never ends, so no announced length or reply cap can end the wait.
                if (!ReadHead(fd) || !SendAll(fd, "HTTP/1.1 200 OK\r\nX-Trickle: ")) return;
                while (!stopping && SendAll(fd, "s", 1)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return;
            }
            case Hostility::StreamHuge: {
                if (!ReadHead(fd) ||
                    !SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHugeBody) + "\r\n\r\n"))
                    return;
                const std::vector<char> block(64 * 1024, 'x');
                for (std::uint64_t left = kHugeBody; left > 0 && !stopping;) {
                    const std::size_t piece = left < block.size() ? static_cast<std::size_t>(left) : block.size();
                    if (!SendAll(fd, block.data(), piece)) return;
                    left -= piece;
                }
                return;
            }
            case Hostility::NeverRead:
                // Only a hang-up or an error of the connection ends the wait early.
                while (!stopping) {
                    pollfd p{fd, 0, 0};
                    if (::poll(&p, 1, 100) != 0) return;
                }
                return;
            case Hostility::TrickleBody:
                if (!ReadHead(fd) || !SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
                while (!stopping && SendAll(fd, "s", 1)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return;
            case Hostility::EndlessStream: {
                if (!ReadHead(fd) || !SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
                const std::vector<char> block(64 * 1024, 'x');
                while (!stopping && SendAll(fd, block.data(), block.size())) {}
                return;
            }
            case Hostility::ScriptThenHold:
            case Hostility::ScriptThenClose:
                if (!ReadHead(fd) || !SendAll(fd, script)) return;
                if (behaviour == Hostility::ScriptThenClose) return;
                while (!stopping) {
                    pollfd p{fd, 0, 0};
                    if (::poll(&p, 1, 100) != 0) return;  // the client hung up
                }
                return;
            case Hostility::NeverAccept: return;
            case Hostility::ResetMidReply:
                if (!ReadHead(fd) || !SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsucc")) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                connection.Abort();
                return;
        }
    }

    void Run() {
        if (behaviour == Hostility::NeverAccept) {
            while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        while (!stopping) {
            if (Wait(listener.get(), POLLIN, 100) != Ready::Yes) continue;
            // The listener does not block: a connection gone again before accept4 costs nothing.
            Socket connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.get() < 0) continue;
            ++connections;
            Serve(std::move(connection));
        }
    }
};

HostileHttpServer::HostileHttpServer(Hostility behaviour, std::string script) : state_(std::make_unique<State>()) {
    state_->behaviour = behaviour;
    state_->script = std::move(script);
    // With NeverRead, accepted sockets inherit a small receive buffer: the client's request soon
    // fills what little room there is.
    LoopbackListener listener =
        ListenOnLoopback(0, behaviour == Hostility::NeverAccept ? 0 : 16, behaviour == Hostility::NeverRead ? 4096 : 0);
    state_->listener = std::move(listener.socket);
    state_->port = listener.port;
    if (behaviour == Hostility::NeverAccept) {
        // Connections of its own fill the queue: once it is full, the system answers no
        // further attempt (the SYN is dropped), so a client's connection attempt hangs.
        for (int i = 0; i < 8; ++i) state_->queued.push_back(ConnectWithoutWaiting(state_->port));
    }
    state_->thread = std::thread([state = state_.get()] { state->Run(); });
}

HostileHttpServer::~HostileHttpServer() {
    state_->stopping = true;
    state_->thread.join();
}

std::uint16_t HostileHttpServer::port() const { return state_->port; }

std::string HostileHttpServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/docshift/actionid";
}

std::size_t HostileHttpServer::ConnectionCount() const { return state_->connections; }

std::uint64_t HostileHttpServer::BytesSent() const { return state_->sent; }

}  // namespace testsupport
