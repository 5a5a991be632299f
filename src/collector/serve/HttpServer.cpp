/*
 * Serves uploads, health, metrics and pages over HTTP or HTTPS from one event loop. Bind opens the
 * listeners, Run accepts on them, and each accepted socket becomes a Session kept alive by the
 * handlers that hold it. A session goes round waiting, reading, routing and answering until an
 * error, or an answer without keep-alive, closes it. Uploads go to the committer's thread and
 * pages to a worker thread; both post their result back to the connection's executor. Shared holds
 * what the sessions have in common and must outlive them.
 */
#include "collector/serve/HttpServer.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "collector/ingest/PrepareDocument.h"
#include "collector/ingest/RequestDocument.h"

namespace collector {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

HttpResponse TextResponse(http::status status, const std::string& text, unsigned version, bool keepAlive) {
    HttpResponse response{status, version};
    response.set(http::field::server, "tallybook-collector");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(keepAlive);
    response.body() = text;
    // Sets Content-Length from the body, so it has to follow the assignment above. A caller that
    // changes the body later must call it again.
    response.prepare_payload();
    return response;
}

}  // namespace

// What every session shares: the configuration, the committer, the metrics and the pages.
struct Shared {
    const CollectorConfig& config;
    GroupCommitter& committer;
    Metrics& metrics;
    const MachineKey& key;
    // May be null: page requests then get 404, and /metrics is refused when a token is configured.
    PageHandler* pages;
    // A single thread, so Handle runs for one request at a time. Authorized is also called from
    // the loop for /metrics, possibly while Handle is running.
    asio::thread_pool pageWorkers{1};
    // Raised by Impl::Start before a session exists and lowered by the session's destructor.
    std::atomic<std::size_t> connections{0};
};

namespace {

// One connection: reads requests one after another (keep-alive), each bounded in size and time.
template <typename Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
public:
    Session(Stream stream, Shared& shared, bool pagesHere, bool secure)
        : stream_(std::move(stream)), shared_(shared), pagesHere_(pagesHere) {
        shared_.metrics.ConnectionOpened();
        peer_.secure = secure;
        beast::error_code ec;
        // Fails when the client has already gone; the address then stays empty and the session
        // goes on to meet the error at its first read.
        const auto endpoint = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
        if (!ec) peer_.address = endpoint.address().to_string();
    }
    ~Session() {
        shared_.metrics.ConnectionClosed();
        shared_.connections--;
    }

    // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
    // session. A plain connection goes straight to waiting for a request; a TLS one first has to
    // finish its handshake within the request time.
    void Start() {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            WaitForRequest();
        } else {
            Lowest().expires_after(std::chrono::seconds(shared_.config.requestTimeoutSeconds));
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (ec) return self->Close();
                                        self->WaitForRequest();
                                    });
        }
    }

private:
    beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

    // Waits, at most the idle time, for the first bytes of the next request; from them on the
    // whole request must arrive within the request time.
    void WaitForRequest() {
        // A client may send its next request before the last answer, and those bytes are then
        // already in the buffer. Waiting on the socket for them could last until the idle time ran
        // out.
        if (buffer_.size() > 0) return ReadRequest();
        Lowest().expires_after(std::chrono::seconds(shared_.config.idleTimeoutSeconds));
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                    if (ec) return self->Close();
                                    self->buffer_.commit(n);
                                    self->ReadRequest();
                                });
    }

    void ReadRequest() {
        // A Beast parser reads one message, so each request gets a new one, with its limits set
        // before reading begins. Bytes already in `buffer_` are used before the socket is read.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(shared_.config.maxHeaderBytes));
        parser_->body_limit(shared_.config.maxBodyBytes);
        Lowest().expires_after(std::chrono::seconds(shared_.config.requestTimeoutSeconds));
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        if (ec == http::error::body_limit)
            return Refuse(http::status::payload_too_large, "too_large", "refused: body larger than allowed");
        if (ec == http::error::header_limit)
            return Refuse(http::status::request_header_fields_too_large, "header_too_large",
                          "refused: header too large");
        // The client left or ran out of time, so the connection closes with no reply and no
        // refusal counted.
        if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::ssl::error::stream_truncated)
            return Close();
        if (ec) return Refuse(http::status::bad_request, "bad_http", "refused: not an HTTP request");
        // Moves the message out of the parser. `request_` then stays unchanged while a page is
        // made on the other thread.
        request_ = parser_->release();
        parser_.reset();
        Route();
    }

    void Route() {
        const std::string_view target(request_.target().data(), request_.target().size());
        // Cuts off the query: "/metrics?x=1" gives "/metrics". Without a '?' find answers npos and
        // the whole target is kept.
        const std::string_view path = target.substr(0, target.find('?'));
        // With dashboard addresses configured, uploads are taken on the `listen` sockets and not
        // on the dashboard's. Without them the `listen` sockets serve pages and uploads alike.
        const bool ingestHere = !pagesHere_ || shared_.config.dashboardListen.empty();
        if (ingestHere && path == shared_.config.statisticsPath) {
            if (request_.method() != http::verb::post)
                return Answer(TextResponse(http::status::method_not_allowed, "use POST", request_.version(),
                                           request_.keep_alive()));
            return Ingest();
        }
        if (path == "/healthz") {
            const bool healthy = shared_.committer.Healthy();
            return Answer(TextResponse(healthy ? http::status::ok : http::status::service_unavailable,
                                       healthy ? "ok" : "store not writable", request_.version(),
                                       request_.keep_alive()));
        }
        if (path == "/metrics") {
            // With a token configured, the page handler checks the request's credentials. If there
            // is no page handler, nothing can check them and the answer is 401.
            if (!shared_.config.dashboardToken.empty() && !(shared_.pages && AuthorizedOnWorker()))
                return Answer(TextResponse(http::status::unauthorized, "unauthorized", request_.version(),
                                           request_.keep_alive()));
            HttpResponse response =
                TextResponse(http::status::ok, shared_.metrics.Text(), request_.version(), request_.keep_alive());
            // Replaces the content type set by TextResponse with the one for the Prometheus text
            // format.
            response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            return Answer(std::move(response));
        }
        if (pagesHere_ && shared_.pages) return ServePage();
        Answer(TextResponse(http::status::not_found, "not found", request_.version(), request_.keep_alive()));
    }

    // The credential check is cheap and touches no store: it runs here.
    bool AuthorizedOnWorker() { return shared_.pages->Authorized(request_); }

    void ServePage() {
        auto self = this->shared_from_this();
        // Runs off the loop so that a slow page does not hold up other connections. The worker
        // reads `request_` and `peer_` without a lock, which holds because the session starts no
        // new read until Answer has finished writing.
        asio::post(shared_.pageWorkers, [self] {
            HttpResponse response;
            try {
                response = self->shared_.pages->Handle(self->request_, self->peer_);
            } catch (const std::exception&) {
                // An exception must not leave the worker's task, so it becomes a plain 500 without
                // its text, and the connection closes after it.
                response = TextResponse(http::status::internal_server_error, "internal error", self->request_.version(),
                                        false);
            }
            // The stream may be used only on its own executor, so the finished response is moved
            // back there before it is written.
            asio::post(self->stream_.get_executor(),
                       [self, r = std::move(response)]() mutable { self->Answer(std::move(r)); });
        });
    }

    // Checks the body, prepares the records and hands them to the committer. The request gets its
    // answer later, from the callback, or here when it is refused or cannot be queued.
    void Ingest() {
        const unsigned version = request_.version();
        const bool keepAlive = request_.keep_alive();
        std::vector<std::string> lines;
        const Refusal refusal = ParseRequestDocument(
            request_.body(), DocumentLimits{shared_.config.maxLines, shared_.config.maxLineBytes}, lines);
        if (refusal != Refusal::None) {
            shared_.metrics.CountRequest(Metrics::Outcome::Refused);
            shared_.metrics.CountRefusal(RefusalName(refusal));
            return Answer(TextResponse(http::status::bad_request, std::string("refused: ") + RefusalName(refusal),
                                       version, keepAlive));
        }
        // One reading of the clock gives both the time and the day of receipt, so the two agree
        // even at midnight.
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        auto document = std::make_shared<const IncomingDocument>(
            PrepareDocument(request_.body(), std::move(lines), now, LocalDay(now), shared_.key,
                            PrepareOptions{shared_.config.keepRawMac}));
        request_.body().clear();
        auto self = this->shared_from_this();
        const bool queued =
            shared_.committer.Submit(document, [self, version, keepAlive](GroupCommitter::Result result) {
                // The callback runs on the writer's thread and must not block, so it just posts.
                // The captured `self` keeps the session alive while the document waits in the
                // queue.
                asio::post(self->stream_.get_executor(), [self, version, keepAlive, result] {
                    switch (result) {
                        case GroupCommitter::Result::Stored:
                            self->shared_.metrics.CountRequest(Metrics::Outcome::Success);
                            return self->Answer(TextResponse(http::status::ok, "success", version, keepAlive));
                        // A repeated upload gets the same reply as a new one: its hits are already
                        // stored, and a client that missed the first answer has nothing more to
                        // send. The metrics tell the two apart.
                        case GroupCommitter::Result::Duplicate:
                            self->shared_.metrics.CountRequest(Metrics::Outcome::Duplicate);
                            return self->Answer(TextResponse(http::status::ok, "success", version, keepAlive));
                        case GroupCommitter::Result::Failed:
                            self->shared_.metrics.CountRequest(Metrics::Outcome::StoreError);
                            return self->Answer(TextResponse(http::status::service_unavailable, "store error: not kept",
                                                             version, keepAlive));
                    }
                });
            });
        // Submit does not call the callback when it answers false, so this is the one answer to
        // the request.
        if (!queued) {
            shared_.metrics.CountRequest(Metrics::Outcome::Busy);
            Answer(TextResponse(http::status::service_unavailable, "busy: not kept", version, keepAlive));
        }
    }

    // Answers a request that could not be read whole, and closes the connection after it.
    void Refuse(http::status status, const char* reason, const std::string& text) {
        shared_.metrics.CountRequest(Metrics::Outcome::Refused);
        shared_.metrics.CountRefusal(reason);
        // HTTP/1.1 is assumed, as the request's own version may not have been read. The rest of
        // the request may still be on its way, so the connection cannot be used again.
        Answer(TextResponse(status, text, 11, false));
    }

    void Answer(HttpResponse response) {
        // async_write does not copy the message, so it has to live until the handler runs; the
        // session keeps it in `response_`. That allows one answer at a time, which the cycle of
        // one request after another ensures.
        response_ = std::make_shared<HttpResponse>(std::move(response));
        Lowest().expires_after(std::chrono::seconds(shared_.config.requestTimeoutSeconds));
        http::async_write(stream_, *response_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            // Read before the reset below drops the response.
            const bool keep = self->response_->keep_alive();
            self->response_.reset();
            if (ec || !keep) return self->Close();
            self->WaitForRequest();
        });
    }

    // Starts no further operation, so the session is destroyed once the last handler holding it is
    // gone. Errors are ignored because the client may have disconnected first.
    void Close() {
        beast::error_code ignored;
        Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        Lowest().close();
    }

    Stream stream_;
    Shared& shared_;
    const bool pagesHere_;
    PeerInfo peer_;
    // Kept from one request to the next, since it may already hold the start of the following one.
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    std::shared_ptr<HttpResponse> response_;
};

}  // namespace

struct HttpServer::Impl {
    Impl(const CollectorConfig& config, GroupCommitter& committer, Metrics& metrics, const MachineKey& key,
         PageHandler* pages)
        : shared{config, committer, metrics, key, pages} {}

    struct Listener {
        tcp::acceptor acceptor;
        bool pages;  // serves the dashboard
    };

    void Accept(Listener& listener) {
        // Each connection gets a strand of its own, which becomes its stream's executor: handlers
        // posted there from other threads do not overlap.
        listener.acceptor.async_accept(asio::make_strand(io),
                                       [this, &listener](beast::error_code ec, tcp::socket socket) {
                                           // Ends the chain of accepts once Stop has closed the
                                           // acceptor. After another error the loop accepts again,
                                           // so one failed connection does not end the listener.
                                           if (ec == asio::error::operation_aborted || !listener.acceptor.is_open())
                                               return;
                                           if (!ec) Start(std::move(socket), listener.pages);
                                           Accept(listener);
                                       });
    }

    // fetch_add answers the count before this connection: with a bound of 2, the third open
    // connection sees 2 and is turned away.
    void Start(tcp::socket socket, bool pages) {
        // Past the bound a connection is closed at once, before it costs a buffer.
        if (shared.connections.fetch_add(1) >= shared.config.maxConnections) {
            // No session was made whose destructor would give the place back.
            shared.connections--;
            beast::error_code ignored;
            socket.close(ignored);
            return;
        }
        // Set by Bind when TLS is configured, and then it applies to all listeners, the
        // dashboard's included.
        if (tls) {
            std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
                beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls), shared, pages, true)
                ->Start();
        } else {
            std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), shared, pages, false)
                ->Start();
        }
    }

    void Open(const ListenAddress& address, bool pages) {
        beast::error_code ec;
        tcp::resolver resolver(io);
        const auto results =
            resolver.resolve(address.host, std::to_string(address.port), tcp::resolver::numeric_service, ec);
        if (ec || results.empty()) throw std::runtime_error("cannot listen on " + address.Text() + ": unknown host");
        // Only the first address the host resolves to is used.
        const tcp::endpoint endpoint = results.begin()->endpoint();
        auto listener = std::make_unique<Listener>(Listener{tcp::acceptor(io), pages});
        auto& acceptor = listener->acceptor;
        // Each step runs only if `ec` is still clear, so the exception below reports the first
        // failure. Options have to be set before bind to take effect on it.
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) throw std::runtime_error("cannot listen on " + address.Text() + ": " + ec.message());
        listeners.push_back(std::move(listener));
    }

    // Destroyed in reverse: the listeners, then the loop with the sessions it still holds,
    // then what the sessions used.
    Shared shared;
    std::optional<asio::ssl::context> tls;
    // The hint of 1 tells Asio that one thread runs the loop; Run must not be called from several.
    asio::io_context io{1};
    // Held by pointer because pending accepts keep a reference to their Listener, which must not
    // move when the vector grows.
    std::vector<std::unique_ptr<Listener>> listeners;
};

HttpServer::HttpServer(const CollectorConfig& config, GroupCommitter& committer, Metrics& metrics,
                       const MachineKey& key, PageHandler* pages)
    : impl_(std::make_unique<Impl>(config, committer, metrics, key, pages)) {}

// A page still being made posts its answer to the loop, so the worker has to finish before the
// members, `io` among them, are destroyed. The committer's callbacks also hold sessions that refer
// to `shared`, so they must have run by then too.
HttpServer::~HttpServer() { impl_->shared.pageWorkers.join(); }

// Call once before Run, which accepts on the listeners opened here. Throws when a certificate, a
// key or an address cannot be used, before any client is served.
void HttpServer::Bind() {
    const CollectorConfig& config = impl_->shared.config;
    if (config.Tls()) {
        impl_->tls.emplace(asio::ssl::context::tls_server);
        auto& context = *impl_->tls;
        // With these versions excluded, TLS 1.2 is the oldest a client can negotiate.
        context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
        beast::error_code ec;
        context.use_certificate_chain_file(config.tlsCertificate, ec);
        if (ec) throw std::runtime_error("certificate " + config.tlsCertificate + " cannot be loaded: " + ec.message());
        // Loaded after the certificate, so that OpenSSL can check the key against it and a pair
        // that does not match fails here.
        context.use_private_key_file(config.tlsKey, asio::ssl::context::pem, ec);
        if (ec) throw std::runtime_error("key " + config.tlsKey + " cannot be loaded: " + ec.message());
    }
    const bool ownDashboard = !config.dashboardListen.empty();
    // Without dashboard addresses, these listeners carry the pages as well.
    for (const ListenAddress& address : config.listen) impl_->Open(address, !ownDashboard);
    for (const ListenAddress& address : config.dashboardListen) impl_->Open(address, true);
}

std::vector<std::string> HttpServer::BoundAddresses() const {
    std::vector<std::string> out;
    for (const auto& listener : impl_->listeners) {
        // Asked of the socket and not of the configuration, so a configured port of 0 shows as the
        // port the system chose. IPv6 hosts get brackets, as in "[::1]:8080".
        const auto endpoint = listener->acceptor.local_endpoint();
        const std::string host = endpoint.address().to_string();
        out.push_back((endpoint.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port()));
    }
    return out;
}

// Blocks its caller until the loop ends; the sessions' handlers run on this thread.
void HttpServer::Run() {
    for (auto& listener : impl_->listeners) impl_->Accept(*listener);
    impl_->io.run();
}

void HttpServer::Stop() {
    // Posted so that the acceptors are touched on the loop's thread. Stop returns at once, and the
    // server must not be destroyed before Run has returned.
    asio::post(impl_->io, [impl = impl_.get()] {
        for (auto& listener : impl->listeners) {
            beast::error_code ignored;
            listener->acceptor.close(ignored);
        }
        // Answers already on their way get a moment to leave; then the loop ends.
        auto timer = std::make_shared<asio::steady_timer>(impl->io, std::chrono::milliseconds(500));
        // The handler holds the timer, which would otherwise be destroyed, and its wait cancelled,
        // at the end of this block. Sessions still open when the loop stops are freed along with
        // `io`.
        timer->async_wait([impl, timer](beast::error_code) { impl->io.stop(); });
    });
}

}  // namespace collector
