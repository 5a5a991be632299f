// The internet layer over Boost.Beast (HTTP/1.1) on Boost.Asio; https through the TLS part
// (TlsStream.h), which is loaded only when a request needs it.
//
// Each request runs its own I/O context on the calling thread. Every network step is started
// asynchronously and the context is run until the step completes or its time is up: the
// connection attempt (resolution, TCP, a proxy's tunnel, the TLS handshake) within the
// time-out, then each write or read within the time-out of the last progress, and everything
// within the whole exchange's deadline. A step whose time is up closes the socket, which ends it;
// a name look-up, which cannot be interrupted, is left behind on its own thread.
#include "platform/Internet.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <nettle/base64.h>

#include "platform/posix/ProxyEnvironment.h"
#include "platform/posix/TlsStream.h"
#include "platform/posix/UriPieces.h"

namespace platform {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

std::optional<UrlParts> ParseUrl(const std::string& url) {
    const std::optional<UriPieces> pieces = SplitUri(url);
    if (!pieces) return std::nullopt;
    UrlParts parts;
    parts.scheme = pieces->scheme == "http" ? UrlScheme::Http : pieces->scheme == "https" ? UrlScheme::Https : UrlScheme::Other;
    parts.host = pieces->bracketed ? "[" + pieces->host + "]" : pieces->host;
    if (pieces->port && !pieces->port->empty()) {
        const unsigned long port = std::strtoul(pieces->port->c_str(), nullptr, 10);
        if (port == 0 || port > 65535 || pieces->port->find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        parts.port = static_cast<std::uint16_t>(port);
    } else {
        parts.port = parts.scheme == UrlScheme::Http ? 80 : parts.scheme == UrlScheme::Https ? 443 : 0;
    }
    parts.object = pieces->rest.empty() || pieces->rest.front() != '/' ? "/" + pieces->rest : pieces->rest;
    return parts;
}

namespace {

using Clock = std::chrono::steady_clock;

// The most bytes held while a reply's header arrives; the header itself may take half.
constexpr std::size_t kReadBufferLimit = 64 * 1024;
constexpr std::uint32_t kHeaderLimit = 32 * 1024;
constexpr std::size_t kReadPiece = 16 * 1024;

// The server a request goes to, as the request names it.
struct Target {
    std::string host;  // without brackets
    std::string urlHost;  // as in a URL: an IPv6 address in brackets
    std::string hostField;  // the Host header's value: the host as in a URL, with the port unless it is the default
    std::uint16_t port = 0;
    bool secure = false;
};

std::string Base64(const std::string& text) {
    std::string out(BASE64_ENCODE_RAW_LENGTH(text.size()), '\0');
    base64_encode_raw(out.data(), text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    return out;
}

// The system resolver cannot be interrupted, so a look-up runs on a thread of its own that the
// caller stops waiting for at `end`; a late answer is then dropped with the shared state.
tcp::resolver::results_type Resolve(const std::string& host, std::uint16_t port, Clock::time_point end) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        error_code error;
        tcp::resolver::results_type results;
    };
    const auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, port] {
        asio::io_context context(1);
        tcp::resolver resolver(context);
        error_code error;
        auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
        const std::lock_guard<std::mutex> hold(lookup->mutex);
        lookup->error = error;
        lookup->results = std::move(results);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();

    std::unique_lock<std::mutex> hold(lookup->mutex);
    if (!lookup->done.wait_until(hold, end, [&] { return lookup->finished; }))
        throw InternetError("looking up " + host + " timed out", true);
    if (lookup->error) throw InternetError("cannot resolve " + host + ": " + lookup->error.message(), false);
    return lookup->results;
}

bool IsIpAddress(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

class BeastRequest final : public InternetRequest {
public:
    BeastRequest(Target target, std::string verb, std::string object, std::string userAgent, InternetLimits limits)
        : target_(std::move(target)), verb_(std::move(verb)), object_(std::move(object)),
          userAgent_(std::move(userAgent)), limits_(limits) {}

    ~BeastRequest() override { CloseSocket(); }

    void AddHeader(const std::string& line) override {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) throw InternetError("a request header needs a name", false);
        const std::string name = line.substr(0, colon);
        std::size_t valueStart = line.find_first_not_of(" \t", colon + 1);
        if (valueStart == std::string::npos) valueStart = line.size();
        for (const auto& header : headers_)
            if (header.first.size() == name.size() && ::strncasecmp(header.first.c_str(), name.c_str(), name.size()) == 0)
                return;
        headers_.emplace_back(name, line.substr(valueStart));
    }

    void Send(const std::string& body) override;

    size_t Read(char* buffer, size_t size) override {
        const size_t count = std::min(size, reply_.size() - readOffset_);
        std::memcpy(buffer, reply_.data() + readOffset_, count);
        readOffset_ += count;
        return count;
    }

private:
    // Runs the asynchronous step that `start` begins (handing it a completion handler taking an
    // error code) until it completes, `phaseEnd` passes or the deadline of the whole exchange
    // passes. Past either, the socket is closed and the step fails as timed out.
    template <typename Start>
    error_code Await(Start start, Clock::time_point phaseEnd) {
        std::optional<error_code> result;
        start([&result](const error_code& ec) { result = ec; });
        const Clock::time_point end = std::min(phaseEnd, deadline_);
        io_.restart();
        while (!result && Clock::now() < end) io_.run_one_until(end);
        if (result) return *result;
        CloseSocket();
        io_.restart();
        io_.run();  // lets the step end with its cancellation
        throw InternetError("the operation timed out", true);
    }

    Clock::time_point PhaseEnd() const {
        return limits_.timeoutMs == 0 ? Clock::time_point::max()
                                      : Clock::now() + std::chrono::milliseconds(limits_.timeoutMs);
    }

    void CloseSocket() {
        error_code ignored;
        socket_.close(ignored);
    }

    // One connection attempt, ending with a stream ready for the request.
    // Throws InternetError; `connectFailed` tells a failure that may be tried again.
    void Connect(bool& connectFailed);
    void OpenTunnel(Clock::time_point phaseEnd);
    // The Proxy-Authorization value for the proxy in use, empty without credentials.
    std::string ProxyAuthorization() const;
    void Handshake(Clock::time_point phaseEnd);
    void WriteRequest(const std::string& body);
    void ReadReply();

    // Reads some bytes from the connection into `buffer_`; false at the end of the stream.
    bool ReadSome(Clock::time_point phaseEnd);
    void WriteSome(http::serializer<true, http::string_body>& serializer);

    Target target_;
    std::string verb_;
    std::string object_;
    std::string userAgent_;
    InternetLimits limits_;
    std::vector<std::pair<std::string, std::string>> headers_;

    std::optional<ProxyServer> proxy_;
    Clock::time_point deadline_ = Clock::time_point::max();
    asio::io_context io_{1};
    tcp::socket socket_{io_};
    std::optional<TlsStream> tls_;
    boost::beast::flat_buffer buffer_{kReadBufferLimit};

    std::string reply_;
    size_t readOffset_ = 0;
};

void BeastRequest::Send(const std::string& body) {
    reply_.clear();
    readOffset_ = 0;
    if (limits_.totalMs != 0) deadline_ = Clock::now() + std::chrono::milliseconds(limits_.totalMs);
    proxy_ = ProxyFromEnvironment(target_.secure, target_.host);

    const std::uint32_t attempts = std::max<std::uint32_t>(1, limits_.connectAttempts);
    for (std::uint32_t attempt = 1;; ++attempt) {
        bool connectFailed = false;
        try {
            Connect(connectFailed);
            break;
        } catch (const InternetError&) {
            CloseSocket();
            tls_.reset();
            buffer_.clear();
            if (!connectFailed || attempt >= attempts || Clock::now() >= deadline_) throw;
        }
    }
    WriteRequest(body);
    ReadReply();
    CloseSocket();
}

void BeastRequest::Connect(bool& connectFailed) {
    const Clock::time_point phaseEnd = PhaseEnd();
    const std::string& host = proxy_ ? proxy_->host : target_.host;
    const std::uint16_t port = proxy_ ? proxy_->port : target_.port;

    tcp::resolver::results_type endpoints;
    error_code ec;
    if (IsIpAddress(host)) {
        endpoints = tcp::resolver::results_type::create(tcp::endpoint(asio::ip::make_address(host), port), host,
                                                        std::to_string(port));
    } else {
        try {
            endpoints = Resolve(host, port, std::min(phaseEnd, deadline_));
        } catch (const InternetError& error) {
            connectFailed = error.timedOut();  // a look-up that ran out of time may be tried again
            throw;
        }
    }

    connectFailed = true;  // from here until the connection stands, a failure may be tried again
    ec = Await(
        [&](auto done) {
            asio::async_connect(socket_, endpoints, [done](const error_code& e, const tcp::endpoint&) mutable { done(e); });
        },
        phaseEnd);
    if (ec) throw InternetError("cannot connect to " + host + ": " + ec.message(), false);
    connectFailed = false;

    if (proxy_ && target_.secure) OpenTunnel(phaseEnd);
    if (target_.secure) {
        // The handshake belongs to the connection attempt; only its time-out may be tried again.
        try {
            Handshake(phaseEnd);
        } catch (const InternetError& error) {
            connectFailed = error.timedOut();
            throw;
        }
    }
}

// Asks the http proxy for a tunnel to the target (CONNECT) and waits for its 2xx answer.
std::string BeastRequest::ProxyAuthorization() const {
    if (!proxy_ || !proxy_->user) return {};
    return "Basic " + Base64(*proxy_->user + ":" + proxy_->password);
}

void BeastRequest::OpenTunnel(Clock::time_point phaseEnd) {
    const std::string authority = target_.urlHost + ":" + std::to_string(target_.port);
    const std::string proxyAuthorization = ProxyAuthorization();
    http::request<http::empty_body> connect(http::verb::connect, authority, 11);
    connect.set(http::field::host, authority);
    connect.set(http::field::user_agent, userAgent_);
    if (!proxyAuthorization.empty()) connect.set(http::field::proxy_authorization, proxyAuthorization);
    http::serializer<true, http::empty_body> serializer(connect);
    while (!serializer.is_done()) {
        error_code ec = Await(
            [&](auto done) {
                http::async_write_some(socket_, serializer, [done](const error_code& e, std::size_t) mutable { done(e); });
            },
            phaseEnd);
        if (ec) throw InternetError("cannot ask the proxy for a tunnel: " + ec.message(), false);
    }

    http::response_parser<http::empty_body> answer;
    answer.skip(true);  // a reply to CONNECT has no body
    answer.header_limit(kHeaderLimit);
    while (!answer.is_header_done()) {
        error_code ec;
        if (buffer_.size() != 0) {
            const std::size_t used = answer.put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec && ec != http::error::need_more) throw InternetError("the proxy's answer is not HTTP", false);
            if (!ec && used != 0) continue;
        }
        if (!ReadSome(phaseEnd)) throw InternetError("the proxy closed the connection", false);
    }
    if (answer.get().result_int() / 100 != 2)
        throw InternetError("the proxy refused the tunnel with status " + std::to_string(answer.get().result_int()), false);
    if (buffer_.size() != 0) throw InternetError("the proxy sent data before the tunnel was used", false);
}

void BeastRequest::Handshake(Clock::time_point phaseEnd) {
    tls_.emplace(socket_, target_.host);  // checks the certificate and the host name
    const error_code ec = Await([&](auto done) { tls_->async_handshake(done); }, phaseEnd);
    if (ec) throw InternetError(ec == TlsFailure() ? tls_->Reason() : "the TLS handshake failed: " + ec.message(), false);
}

void BeastRequest::WriteSome(http::serializer<true, http::string_body>& serializer) {
    const error_code ec = Await(
        [&](auto done) {
            auto handler = [done](const error_code& e, std::size_t) mutable { done(e); };
            if (tls_)
                http::async_write_some(*tls_, serializer, handler);
            else
                http::async_write_some(socket_, serializer, handler);
        },
        PhaseEnd());
    if (ec) throw InternetError("cannot send the request: " + ec.message(), false);
}

void BeastRequest::WriteRequest(const std::string& body) {
    const bool absoluteForm = proxy_ && !target_.secure;
    const std::string requestTarget = absoluteForm ? "http://" + target_.hostField + object_ : object_;
    http::request<http::string_body> request;
    request.method_string(verb_);
    request.target(requestTarget);
    request.version(11);
    request.set(http::field::host, target_.hostField);
    request.set(http::field::user_agent, userAgent_);
    for (const auto& [name, value] : headers_) request.insert(name, value);
    if (absoluteForm && !ProxyAuthorization().empty()) request.set(http::field::proxy_authorization, ProxyAuthorization());
    request.body() = body;
    request.content_length(body.size());

    http::serializer<true, http::string_body> serializer(request);
    while (!serializer.is_done()) WriteSome(serializer);
}

bool BeastRequest::ReadSome(Clock::time_point phaseEnd) {
    std::size_t received = 0;
    const std::size_t room = std::min(kReadPiece, buffer_.max_size() - buffer_.size());
    if (room == 0) throw InternetError("the reply's header is too long", false);
    const auto space = buffer_.prepare(room);
    const error_code ec = Await(
        [&](auto done) {
            auto handler = [&received, done](const error_code& e, std::size_t n) mutable {
                received = n;
                done(e);
            };
            if (tls_)
                tls_->async_read_some(space, handler);
            else
                socket_.async_read_some(space, handler);
        },
        phaseEnd);
    buffer_.commit(received);
    if (ec == asio::error::eof) return received != 0;  // a TLS stream cut short ends here too
    if (ec) throw InternetError("cannot read the reply: " + ec.message(), false);
    return true;
}

void BeastRequest::ReadReply() {
    http::response_parser<http::string_body> parser;
    // Not eager: an eager parse of a body whose length is announced skips the body limit.
    parser.eager(false);
    parser.header_limit(kHeaderLimit);
    parser.body_limit(limits_.replyLimit != 0 ? limits_.replyLimit : std::numeric_limits<std::uint64_t>::max());
    if (verb_ == "HEAD") parser.skip(true);

    while (!parser.is_done()) {
        error_code ec;
        if (buffer_.size() != 0) {
            const std::size_t used = parser.put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec == http::error::body_limit) throw InternetError("the reply is longer than the request takes in", false);
            if (ec && ec != http::error::need_more) throw InternetError("the reply is not HTTP: " + ec.message(), false);
            if (!ec && used != 0) continue;
        }
        if (!ReadSome(PhaseEnd())) {
            if (!parser.got_some()) throw InternetError("the connection closed without a reply", false);
            parser.put_eof(ec);
            if (ec) throw InternetError("the connection closed before the reply ended", false);
        }
    }
    reply_ = std::move(parser.get().body());
}

class BeastConnection final : public InternetConnection {
public:
    BeastConnection(Target target, std::string userAgent, const InternetLimits& limits)
        : target_(std::move(target)), userAgent_(std::move(userAgent)), limits_(limits) {}

    void SetLimits(const InternetLimits& limits) override { limits_ = limits; }

    std::unique_ptr<InternetRequest> OpenRequest(const std::string& verb, const std::string& object) override {
        return std::make_unique<BeastRequest>(target_, verb, object, userAgent_, limits_);
    }

private:
    Target target_;
    std::string userAgent_;
    InternetLimits limits_;
};

class BeastSession final : public InternetSession {
public:
    explicit BeastSession(std::string userAgent) : userAgent_(std::move(userAgent)) {}

    void SetLimits(const InternetLimits& limits) override { limits_ = limits; }

    std::unique_ptr<InternetConnection> Connect(const std::string& host, uint16_t port, bool secure) override {
        Target target;
        const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
        target.host = bracketed ? host.substr(1, host.size() - 2) : host;
        target.urlHost = host;
        target.port = port;
        target.secure = secure;
        const bool defaultPort = port == (secure ? 443 : 80);
        target.hostField = defaultPort ? host : host + ":" + std::to_string(port);
        return std::make_unique<BeastConnection>(std::move(target), userAgent_, limits_);
    }

private:
    std::string userAgent_;
    InternetLimits limits_;
};

}  // namespace

std::unique_ptr<InternetSession> InternetSession::Open(const std::string& userAgent) {
    return std::make_unique<BeastSession>(userAgent);
}

}  // namespace platform
