// A server on 127.0.0.1 that misbehaves the way a client must survive: it trickles a reply
// without end, streams a huge reply, stops reading a request, or resets the connection in the
// middle of a reply. One thread serves the connections one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace testsupport {

enum class Hostility {
    TrickleForever,  // reads the request head, then sends a reply head one byte every 100 ms, never ending it
    StreamHuge,      // reads the request head, then sends a reply whose body is 100 MB, as fast as read
    NeverRead,       // accepts with a small receive buffer, reads nothing and never answers
    ResetMidReply,   // reads the request head, sends part of a reply, then resets the connection
};

class HostileHttpServer {
public:
    // Throws std::runtime_error when it cannot listen.
    explicit HostileHttpServer(Hostility behaviour);
    // Stops serving and closes every connection.
    ~HostileHttpServer();
    HostileHttpServer(const HostileHttpServer&) = delete;
    HostileHttpServer& operator=(const HostileHttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>/docshift/actionid"
    std::string Url() const;
    // Connections accepted so far.
    std::size_t ConnectionCount() const;
    // Reply bytes sent so far, over all connections.
    std::uint64_t BytesSent() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace testsupport
