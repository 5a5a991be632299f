// A TLS client stream over a connected Boost.Asio TCP socket, for the Beast internet layer. The
// TLS itself lives in the program's TLS part (tls/TlsPart.h), loaded on first use; the stream
// waits on the socket for what the part asks and keeps the part's reasons for its failures.
//
// Failure: the constructor throws InternetUnavailable when the part cannot be loaded (missing,
// broken, of another version) or TLS cannot start, InternetError when the socket cannot be
// used; nothing else throws. The
// asynchronous operations complete with an error code: TlsFailure() for what the part refused
// (Reason() then says why), asio::error::eof once the server ended the stream, or the socket's
// own error (a closed socket ends a pending operation with operation_aborted).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "platform/posix/tls/TlsPart.h"

namespace platform::posix {

// The error code of a failure the TLS part reported.
boost::system::error_code TlsFailure();

class TlsStream {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    // A client connection over `socket` to `host` (a name or an IP address, without brackets).
    TlsStream(boost::asio::ip::tcp::socket& socket, const std::string& host);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    executor_type get_executor() { return socket_.get_executor(); }

    // The part's words for its last failure.
    const std::string& Reason() const { return reason_; }

    template <typename Token>
    auto async_handshake(Token&& token) {
        return Start<false>(Step::Handshake, nullptr, 0, std::forward<Token>(token));
    }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        const boost::asio::mutable_buffer first = *boost::asio::buffer_sequence_begin(buffers);
        return Start<true>(Step::Read, first.data(), first.size(), std::forward<Token>(token));
    }

    // Gathers the start of `buffers` (a request's header comes in many small pieces) into one
    // TLS record of at most kRecordSize bytes.
    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        pending_.clear();
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && pending_.size() < kRecordSize; ++it) {
            const boost::asio::const_buffer piece(*it);
            const auto* bytes = static_cast<const char*>(piece.data());
            pending_.insert(pending_.end(), bytes, bytes + std::min(piece.size(), kRecordSize - pending_.size()));
        }
        return Start<true>(Step::Write, pending_.data(), pending_.size(), std::forward<Token>(token));
    }

private:
    enum class Step { Handshake, Read, Write };
    static constexpr std::size_t kRecordSize = 16 * 1024;  // the most data one TLS record carries

    // One call into the part: TallybookTlsDone, WantRead, WantWrite, Closed or Failed.
    int Call(Step step, void* data, std::size_t size, std::size_t* done);

    // Repeats a step, waiting on the socket as the part asks, until it is done or fails. The
    // first attempt is posted, so that no operation completes inside its initiating call. A
    // handshake completes with an error code alone, a read or write with the byte count too.
    template <bool Counted>
    struct Operation {
        TlsStream* stream;
        Step step;
        void* data;
        std::size_t size;
        bool started = false;

        template <typename Self>
        static void Complete(Self& self, boost::system::error_code ec, std::size_t count) {
            if constexpr (Counted)
                self.complete(ec, count);
            else
                self.complete(ec);
        }

        template <typename Self>
        void operator()(Self& self, boost::system::error_code ec = {}) {
            if (!started) {
                started = true;
                boost::asio::post(stream->socket_.get_executor(), std::move(self));
                return;
            }
            if (ec) return Complete(self, ec, 0);
            if (!stream->socket_.is_open()) return Complete(self, boost::asio::error::operation_aborted, 0);
            if (step != Step::Handshake && size == 0) return Complete(self, {}, 0);
            std::size_t done = 0;
            switch (stream->Call(step, data, size, &done)) {
                case TallybookTlsDone: return Complete(self, {}, done);
                case TallybookTlsWantRead:
                    return stream->socket_.async_wait(boost::asio::ip::tcp::socket::wait_read, std::move(self));
                case TallybookTlsWantWrite:
                    return stream->socket_.async_wait(boost::asio::ip::tcp::socket::wait_write, std::move(self));
                case TallybookTlsClosed: return Complete(self, boost::asio::error::eof, 0);
                default: return Complete(self, TlsFailure(), 0);
            }
        }
    };

    template <bool Counted, typename Token>
    auto Start(Step step, void* data, std::size_t size, Token&& token) {
        using Signature =
            std::conditional_t<Counted, void(boost::system::error_code, std::size_t), void(boost::system::error_code)>;
        return boost::asio::async_compose<Token, Signature>(Operation<Counted>{this, step, data, size}, token, socket_);
    }

    boost::asio::ip::tcp::socket& socket_;
    const TallybookTlsFunctions* part_;
    TallybookTls* tls_ = nullptr;
    std::string reason_;
    std::vector<char> pending_;  // what the write in progress sends
};

}  // namespace platform::posix
