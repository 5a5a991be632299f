// A server on 127.0.0.1 that misbehaves the way a client must survive: it trickles a reply
// without end, streams a huge or endless reply, stops reading a request, resets the connection in
// the middle of a reply, sends a fixed text of its own, or never accepts a connection. One
// thread serves the connections one after another.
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
    TrickleBody,    // reads the request head, sends a whole head announcing 1000 bytes, then one body byte every 100 ms
    EndlessStream,  // reads the request head, then sends a reply with no length and a body without end
    ScriptThenHold,   // reads the request head, sends the script, then keeps the connection open, reading nothing
    ScriptThenClose,  // reads the request head, sends the script, then closes the connection
    NeverAccept,      // listens with an accept queue that is full from the start and never accepts
};

class HostileHttpServer {
public:
    // Throws std::runtime_error when it cannot listen. `script` is the text the two Script
    // behaviours send.
    explicit HostileHttpServer(Hostility behaviour, std::string script = {});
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
