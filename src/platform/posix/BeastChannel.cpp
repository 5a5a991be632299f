/*
 * Carries out the channel's network steps by handing asynchronous operations to Await, which makes
 * each a blocking call that ends by its phase end or the deadline. Connect returns its error code
 * for the caller to judge, while ReadSome and StartTls turn theirs into InternetError. Received
 * bytes gather in buffer_ until the reply parser consumes them.
 */
#include "platform/posix/BeastChannel.h"

#include <boost/asio/connect.hpp>

namespace platform::posix {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// The most bytes held while a reply's header arrives (the parser takes at most half as header).
constexpr std::size_t kReadBufferLimit = 64 * 1024;
constexpr std::size_t kReadPiece = 16 * 1024;

}  // namespace

BeastClock::time_point BeastChannel::PhaseEnd() const {
    // The maximum loses to any set deadline in Await's std::min, so without a time-out only the
    // deadline bounds a step.
    return timeoutMs_ == 0 ? BeastClock::time_point::max() : BeastClock::now() + std::chrono::milliseconds(timeoutMs_);
}

error_code BeastChannel::Connect(const asio::ip::tcp::resolver::results_type& endpoints,
                                 BeastClock::time_point phaseEnd) {
    return Await(
        [&](auto done) {
            asio::async_connect(socket_, endpoints,
                                [done](const error_code& e, const asio::ip::tcp::endpoint&) mutable { done(e); });
        },
        phaseEnd);
}

bool BeastChannel::ReadSome(BeastClock::time_point phaseEnd) {
    std::size_t received = 0;
    const std::size_t held = buffer_.size();
    // With 60 KiB held, room is 4 KiB, the smaller of 16 and 64 - 60; at 64 KiB it is 0 and the
    // read is refused.
    const std::size_t room = held >= kReadBufferLimit ? 0 : std::min(kReadPiece, kReadBufferLimit - held);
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
    // Makes readable only what arrived; after an error with no bytes this commits 0 and the buffer
    // stays as it was.
    buffer_.commit(received);
    if (ec == asio::error::eof) return received != 0;  // a TLS stream cut short ends here too
    if (ec) throw InternetError("cannot read the reply: " + ec.message(), false);
    return true;
}

void BeastChannel::StartTls(const std::string& host, BeastClock::time_point phaseEnd) {
    tls_.emplace(socket_, host);
    const error_code ec = Await([&](auto done) { tls_->async_handshake(done); }, phaseEnd);
    if (ec)
        throw InternetError(ec == TlsFailure() ? tls_->Reason() : "the TLS handshake failed: " + ec.message(), false);
}

void BeastChannel::Close() {
    error_code ignored;
    socket_.close(ignored);
}

void BeastChannel::Reset() {
    Close();
    tls_.reset();
    buffer_.clear();
}

}  // namespace platform::posix
