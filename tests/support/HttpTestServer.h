// A real HTTP/1.1 server on 127.0.0.1 for tests: it records every request and answers
// what the test asks (a body with a status, after a delay; no answer at all; closing at once).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/LoopbackSocket.h"

namespace testsupport {

// One request as the server read it.
struct RecordedRequest {
    std::string method;
    std::string target;                                        // the request target as sent, e.g. "/docshift/actionid"
    std::string version;                                       // e.g. "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, values trimmed
    std::string body;                                          // exactly the bytes announced by Content-Length

    // The value of the first header of that name (compared without regard to case).
    std::optional<std::string> Header(std::string_view name) const;
    // How many headers of that name arrived.
    std::size_t HeaderCount(std::string_view name) const;
};

// What the server does with each connection.
struct HttpReply {
    enum class Kind {
        Answer,  // read the request, wait `delay`, send `status` and `body`, close
        Hang,    // read the request, then never answer; the connection stays open until the
                 // client closes it or the server stops
        Close,   // close the connection as soon as it is accepted, reading nothing
    };
    Kind kind = Kind::Answer;
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};

    static HttpReply Text(std::string body, int status = 200);
    static HttpReply Delayed(std::string body, std::chrono::milliseconds delay);
    static HttpReply Hang();
    static HttpReply Close();
};

// Listens on 127.0.0.1 (or ::1) from construction to destruction; one thread serves the
// connections one after another. Every member may be called from any thread.
class HttpTestServer {
public:
    // `port` 0 picks a free port. Throws std::runtime_error when the port cannot be bound.
    explicit HttpTestServer(HttpReply reply = HttpReply::Text("success"), std::uint16_t port = 0,
                            Loopback family = Loopback::IPv4);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const;
    // The address as a URL writes it: "127.0.0.1" or "[::1]".
    std::string Host() const;
    // "http://<Host()>:<port>" followed by `path`.
    std::string Url(std::string_view path = "/docshift/actionid") const;

    // The answer for the connections accepted from now on.
    void SetReply(HttpReply reply);
    // Runs on the server thread for each request, after it was recorded and before it is
    // answered (or left unanswered); it must not throw.
    void OnRequest(std::function<void(const RecordedRequest&)> hook);

    // Copies of the requests read so far, oldest first.
    std::vector<RecordedRequest> Requests() const;
    // Connections accepted so far (a connection that is closed at once counts too).
    std::size_t ConnectionCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A port on 127.0.0.1 on which nothing listens (free at the moment of the call).
std::uint16_t UnusedLocalPort();

}  // namespace testsupport
