// One connection of a POSIX request, with its deadlines: a TCP socket (and, once set up, the TLS
// stream over it), the bytes received but not yet parsed, and the two bounds every step keeps.
//
// Every network step is started asynchronously and the channel's own I/O context is run on the
// calling thread until the step completes, its phase ends or the whole exchange's deadline
// passes. A step whose time is up closes the socket, which ends it, and throws InternetError as
// timed out. Other failures throw InternetError, not timed out.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/Internet.h"
#include "platform/posix/BeastTarget.h"
#include "platform/posix/TlsStream.h"

namespace platform::posix {

class BeastChannel {
public:
    // `timeoutMs` bounds each phase (0: no bound); the whole exchange has no deadline until one is
    // set. `cancel` (may be null) ends any step once raised.
    explicit BeastChannel(std::uint32_t timeoutMs, const std::atomic<bool>* cancel = nullptr)
        : timeoutMs_(timeoutMs), cancel_(cancel) {}
    ~BeastChannel() { Close(); }
    BeastChannel(const BeastChannel&) = delete;
    BeastChannel& operator=(const BeastChannel&) = delete;

    void SetDeadline(BeastClock::time_point deadline) { deadline_ = deadline; }
    BeastClock::time_point Deadline() const { return deadline_; }
    // The end of a phase that starts now.
    BeastClock::time_point PhaseEnd() const;

    // Runs the step that `start` begins (handing it a completion handler taking an error code)
    // until it completes, `phaseEnd` passes or the deadline passes; past either, the socket is
    // closed and the step fails as timed out. Once the cancel flag is raised, the socket is
    // closed the same way and the step fails, not as timed out.
    template <typename Start>
    boost::system::error_code Await(Start start, BeastClock::time_point phaseEnd) {
        std::optional<boost::system::error_code> result;
        start([&result](const boost::system::error_code& ec) { result = ec; });
        const BeastClock::time_point end = std::min(phaseEnd, deadline_);
        io_.restart();
        bool cancelled = false;
        while (!result && BeastClock::now() < end && !(cancelled = Cancelled(cancel_)))
            io_.run_one_until(WakeForCancel(end, cancel_));
        if (result) return *result;
        Close();
        io_.restart();
        io_.run();  // lets the step end with its cancellation
        if (cancelled) throw InternetError("the exchange was cancelled", false);
        throw InternetError("the operation timed out", true);
    }

    // Connects the socket to one of `endpoints` within `phaseEnd`; false when it cannot.
    boost::system::error_code Connect(const boost::asio::ip::tcp::resolver::results_type& endpoints,
                                      BeastClock::time_point phaseEnd);

    // Reads some bytes into buffer() (through TLS once it is set up); false at the end of the stream.
    bool ReadSome(BeastClock::time_point phaseEnd);

    // Writes the next piece of an HTTP message, through TLS once it is set up, within a new phase.
    // `what` names the message in the error.
    template <typename Serializer>
    void WriteSome(Serializer& serializer, const char* what) {
        const boost::system::error_code ec = Await(
            [&](auto done) {
                auto handler = [done](const boost::system::error_code& e, std::size_t) mutable { done(e); };
                if (tls_)
                    boost::beast::http::async_write_some(*tls_, serializer, handler);
                else
                    boost::beast::http::async_write_some(socket_, serializer, handler);
            },
            PhaseEnd());
        if (ec) throw InternetError(std::string("cannot send ") + what + ": " + ec.message(), false);
    }

    // Received bytes not yet parsed.
    boost::beast::flat_buffer& buffer() { return buffer_; }

    boost::asio::ip::tcp::socket& socket() { return socket_; }
    // Sets up TLS over the connected socket for `host` (its certificate and name are checked) and
    // completes the handshake within `phaseEnd`; from then on reads and writes go through it.
    // Throws InternetUnavailable when TLS cannot be had at all, InternetError otherwise (timed out
    // when the handshake ran out of time).
    void StartTls(const std::string& host, BeastClock::time_point phaseEnd);

    // Closes the socket (which ends any pending step).
    void Close();
    // Back to a fresh, unconnected channel for another attempt: closed, no TLS, nothing buffered.
    void Reset();

private:
    std::uint32_t timeoutMs_;
    const std::atomic<bool>* cancel_;
    BeastClock::time_point deadline_ = BeastClock::time_point::max();
    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::socket socket_{io_};
    std::optional<TlsStream> tls_;
    boost::beast::flat_buffer buffer_;
};

// Whether an HTTP status is an interim answer that a final one follows (1xx, but not 101).
inline bool IsInterimStatus(unsigned status) { return status / 100 == 1 && status != 101; }

}  // namespace platform::posix
