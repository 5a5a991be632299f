/*
 * Sends one HTTP/1.1 request and keeps the whole reply body in memory. Send drives the order:
 * choose a proxy, connect with retries, write the request, read the reply, close the channel.
 * Connect reports through its flag whether a failure may be tried again; once writing begins,
 * nothing is retried. Headers have to be added before Send, and Read hands out the body
 * afterwards.
 */
#include "platform/posix/BeastRequest.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/posix/HostLookup.h"
#include "platform/posix/ProxyTunnel.h"

namespace platform::posix {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr std::uint32_t kHeaderLimit = 32 * 1024;

}  // namespace

void BeastRequest::AddHeader(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) throw InternetError("a request header needs a name", false);
    const std::string name = line.substr(0, colon);
    std::size_t valueStart = line.find_first_not_of(" \t", colon + 1);
    // A missing or blank value is kept as empty: "X-Flag:" gives the name X-Flag and the value "".
    if (valueStart == std::string::npos) valueStart = line.size();
    // Names compare without regard to case and the first one added wins: after "Accept: a", a
    // later "accept: b" is dropped silently.
    for (const auto& header : headers_)
        if (header.first.size() == name.size() && ::strncasecmp(header.first.c_str(), name.c_str(), name.size()) == 0)
            return;
    headers_.emplace_back(name, line.substr(valueStart));
}

size_t BeastRequest::Read(char* buffer, size_t size) {
    // readOffset_ never passes the end of reply_, so the count falls to 0 once the body is used
    // up: 10 bytes read 4 at a time give 4, 4, 2, 0.
    const size_t count = std::min(size, reply_.size() - readOffset_);
    std::memcpy(buffer, reply_.data() + readOffset_, count);
    readOffset_ += count;
    return count;
}

void BeastRequest::Send(const std::string& body) {
    reply_.clear();
    readOffset_ = 0;
    // Set once, before the attempts, so that retries share the total time instead of extending it.
    if (limits_.totalMs != 0) channel_.SetDeadline(BeastClock::now() + std::chrono::milliseconds(limits_.totalMs));
    proxy_ = ProxyFromEnvironment(target_.secure, target_.host.name);

    // A setting of 0 still gives one attempt; with 3, failures of the first two may be retried and
    // the third is rethrown.
    const std::uint32_t attempts = std::max<std::uint32_t>(1, limits_.connectAttempts);
    for (std::uint32_t attempt = 1;; ++attempt) {
        bool connectFailed = false;
        try {
            Connect(connectFailed);
            break;
        } catch (const InternetError&) {
            // The next attempt needs an unconnected socket, and bytes left over from this one must
            // not be parsed as its reply.
            channel_.Reset();
            if (!connectFailed || attempt >= attempts || BeastClock::now() >= channel_.Deadline()) throw;
        }
    }
    WriteRequest(body);
    ReadReply();
    channel_.Close();
}

void BeastRequest::Connect(bool& connectFailed) {
    // One phase end covers look-up, connection, tunnel and handshake together: with 5000 ms, a
    // look-up of 3000 leaves 2000 for the rest.
    const BeastClock::time_point phaseEnd = channel_.PhaseEnd();
    const std::string& host = proxy_ ? proxy_->host : target_.host.name;
    const std::uint16_t port = proxy_ ? proxy_->port : target_.port;

    boost::asio::ip::tcp::resolver::results_type endpoints;
    try {
        endpoints = LookUp(host, port, std::min(phaseEnd, channel_.Deadline()), limits_.cancel);
    } catch (const InternetError& error) {
        connectFailed = error.timedOut();  // a look-up that ran out of time may be tried again
        throw;
    }

    connectFailed = true;  // from here until the connection stands, a failure may be tried again
    const error_code ec = channel_.Connect(endpoints, phaseEnd);
    if (ec) throw InternetError("cannot connect to " + host + ": " + ec.message(), false);
    // Cleared before the tunnel is opened, so a failure there is final.
    connectFailed = false;

    if (proxy_ && target_.secure) OpenTunnel(channel_, *proxy_, target_, userAgent_, phaseEnd);
    if (target_.secure) {
        // The handshake belongs to the connection attempt; only its time-out may be tried again.
        try {
            channel_.StartTls(target_.host.name, phaseEnd);
        } catch (const InternetError& error) {
            connectFailed = error.timedOut();
            throw;
        }
    }
}

void BeastRequest::WriteRequest(const std::string& body) {
    // Through a proxy without a tunnel, the request names the whole URL and carries the proxy's credentials.
    const bool absoluteForm = proxy_ && !target_.secure;
    const std::string hostField = target_.HostField();
    const std::string requestTarget = absoluteForm ? "http://" + hostField + object_ : object_;
    http::request<http::string_body> request;
    request.method_string(verb_);
    request.target(requestTarget);
    request.version(11);
    request.set(http::field::host, hostField);
    request.set(http::field::user_agent, userAgent_);
    for (const auto& [name, value] : headers_) request.insert(name, value);
    if (absoluteForm) {
        const std::string authorization = ProxyAuthorization(*proxy_);
        if (!authorization.empty()) request.set(http::field::proxy_authorization, authorization);
    }
    request.body() = body;
    request.content_length(body.size());

    http::serializer<true, http::string_body> serializer(request);
    while (!serializer.is_done()) channel_.WriteSome(serializer, "the request");
}

void BeastRequest::ReadReply() {
    boost::beast::flat_buffer& buffer = channel_.buffer();
    std::optional<http::response_parser<http::string_body>> parser;
    // An interim reply (100 Continue, 102, 103) is a complete message of its own; the final one follows.
    do {
        // A parser takes a single message, so each reply needs a fresh one. Bytes received beyond
        // an interim reply stay in the buffer and are parsed first.
        parser.emplace();
        // Not eager: an eager parse of a body whose length is announced skips the body limit.
        parser->eager(false);
        parser->header_limit(kHeaderLimit);
        // With no limit given, the maximum replaces the default that Beast would otherwise apply.
        parser->body_limit(limits_.replyLimit != 0 ? limits_.replyLimit : std::numeric_limits<std::uint64_t>::max());
        // A reply to HEAD may announce a length but carries no body; without this the loop would
        // wait for bytes that never come.
        if (verb_ == "HEAD") parser->skip(true);

        while (!parser->is_done()) {
            error_code ec;
            if (buffer.size() != 0) {
                const std::size_t used = parser->put(buffer.data(), ec);
                buffer.consume(used);
                if (ec == http::error::body_limit)
                    throw InternetError("the reply is longer than the request takes in", false);
                // need_more is no failure: the incomplete header stays in the buffer until
                // ReadSome adds to it.
                if (ec && ec != http::error::need_more)
                    throw InternetError("the reply is not HTTP: " + ec.message(), false);
                // The parser can stop after the header with body bytes still buffered, so those
                // are parsed before the network is read again.
                if (!ec && used != 0) continue;
            }
            if (!channel_.ReadSome(channel_.PhaseEnd())) {
                if (!parser->got_some()) throw InternetError("the connection closed without a reply", false);
                // A body without an announced length ends with the connection, and this completes
                // it; if an announced length or a chunk is still outstanding, it sets an error.
                parser->put_eof(ec);
                if (ec) throw InternetError("the connection closed before the reply ended", false);
            }
        }
    } while (parser->is_header_done() && IsInterimStatus(parser->get().result_int()));
    reply_ = std::move(parser->get().body());
}

}  // namespace platform::posix
