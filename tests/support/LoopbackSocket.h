// Sockets of the test servers on 127.0.0.1 (POSIX and Windows alike): an owner that closes what
// it holds, and the one way the servers start listening.
#pragma once

#include <cstdint>

namespace testsupport {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // the system's SOCKET
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// An owned socket: closed when the owner goes or takes another.
class Socket {
public:
    Socket() = default;
    explicit Socket(NativeSocket s) : s_(s) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : s_(other.s_) { other.s_ = kNoSocket; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    NativeSocket get() const { return s_; }
    bool valid() const { return s_ != kNoSocket; }
    void Close();
    // Closes with a reset (RST) instead of an orderly end.
    void Abort();

private:
    NativeSocket s_ = kNoSocket;
};

// The loopback address a test server listens on: 127.0.0.1 or ::1.
enum class Loopback { IPv4, IPv6 };

// A new TCP socket of `family` that started programs do not inherit; invalid when none can be made.
Socket NewTcpSocket(Loopback family = Loopback::IPv4);

struct LoopbackListener {
    Socket socket;
    std::uint16_t port = 0;
};

// Listens on 127.0.0.1:`port` (::1 with Loopback::IPv6; 0 picks a free port) with an accept queue
// of `backlog`. The listener does not block, so that a connection gone again between a wait and
// its accept costs nothing. `receiveBuffer` > 0 sets the receive buffer, which accepted sockets
// inherit. Throws std::runtime_error when it cannot listen.
LoopbackListener ListenOnLoopback(std::uint16_t port, int backlog, int receiveBuffer = 0,
                                  Loopback family = Loopback::IPv4);

// Starts a connection to 127.0.0.1:`port` without waiting for it to be accepted.
Socket ConnectWithoutWaiting(std::uint16_t port);

}  // namespace testsupport
