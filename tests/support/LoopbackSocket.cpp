/*
 * Opens, closes and aborts loopback TCP sockets on Windows and Linux behind one interface.
 * Listeners and outgoing connections both get their socket from the same function, which keeps it
 * from being inherited by started programs and, on Windows, starts Winsock first. A Socket owns
 * one handle at a time, and kNoSocket marks an empty one, so a second Close does nothing.
 */
#include "support/LoopbackSocket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The loopback address of `family` with `port`, and its length.
sockaddr_storage LoopbackAddress(Loopback family, std::uint16_t port, socklen_t& length) {
    // This type is large and aligned enough for either family, so bind and getsockname can share
    // one buffer; the length tells them which part counts.
    sockaddr_storage storage{};
    if (family == Loopback::IPv6) {
        auto& address = reinterpret_cast<sockaddr_in6&>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr.s6_addr[15] = 1;  // ::1
        length = sizeof address;
    } else {
        reinterpret_cast<sockaddr_in&>(storage) = LoopbackAddress(port);
        length = sizeof(sockaddr_in);
    }
    return storage;
}

#ifdef _WIN32
// Winsock is started once for the whole test program and stays up until it ends.
void StartSockets() {
    // The static is initialised once even when threads race here, and a failure is remembered, so
    // each later call throws too.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup failed");
}

void SetNonBlocking(NativeSocket s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}
#else
// Reads the current flags first so that adding O_NONBLOCK leaves the others as they are.
void SetNonBlocking(NativeSocket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
#endif

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    // Moving a socket onto itself would otherwise close the very handle it should keep.
    if (this != &other) {
        Close();
        s_ = other.s_;
        other.s_ = kNoSocket;
    }
    return *this;
}

void Socket::Close() {
    if (s_ == kNoSocket) return;
#ifdef _WIN32
    ::closesocket(s_);
#else
    ::close(s_);
#endif
    s_ = kNoSocket;
}

void Socket::Abort() {
    if (s_ == kNoSocket) return;
    linger abort{};
    // Lingering switched on with a time of zero makes the close send a reset instead of an orderly
    // end, so the peer sees a broken connection.
    abort.l_onoff = 1;
    abort.l_linger = 0;
    ::setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    Close();
}

Socket NewTcpSocket(Loopback family) {
    const int domain = family == Loopback::IPv6 ? AF_INET6 : AF_INET;
#ifdef _WIN32
    StartSockets();
    return Socket(
        ::WSASocketW(domain, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
#else
    return Socket(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0));
#endif
}

LoopbackListener ListenOnLoopback(std::uint16_t port, int backlog, int receiveBuffer, Loopback family) {
    const std::string host = family == Loopback::IPv6 ? "[::1]" : "127.0.0.1";
    LoopbackListener listener{NewTcpSocket(family)};
    const NativeSocket s = listener.socket.get();
    if (!listener.socket.valid()) throw std::runtime_error("cannot make a socket to listen on " + host);
#ifndef _WIN32
    // On Windows this option would let another socket take the port over; its listeners can
    // bind a port in TIME_WAIT anyway.
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    // Set before listen so that accepted sockets inherit the size; 0 keeps the system's default.
    if (receiveBuffer > 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    socklen_t length = 0;
    sockaddr_storage address = LoopbackAddress(family, port, length);
    // getsockname overwrites address with the one really bound, which is how a request for port 0
    // yields the port the system chose.
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    // A connection may be gone between poll and accept; a blocking accept would then hold the
    // server thread and its stop.
    SetNonBlocking(s);
    listener.port = ntohs(family == Loopback::IPv6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                                   : reinterpret_cast<const sockaddr_in&>(address).sin_port);
    return listener;
}

Socket ConnectWithoutWaiting(std::uint16_t port) {
    Socket client = NewTcpSocket();
    if (!client.valid()) return client;
    // Must come before connect, which then returns without waiting for the handshake; the caller
    // gets a socket whose connection may still be pending.
    SetNonBlocking(client.get());
    const sockaddr_in address = LoopbackAddress(port);
    ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return client;
}

}  // namespace testsupport
