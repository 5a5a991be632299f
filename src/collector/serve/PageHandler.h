// What the HTTP server hands the dashboard: every request on a page listener other than the
// statistics path, /healthz and /metrics. Runs on the page worker thread, so it may read the
// store; it must answer every request (an error status is an answer).
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace collector {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Who is asking: the peer's address (for rate limits) and whether the connection is TLS.
struct PeerInfo {
    std::string address;
    bool secure = false;
};

class PageHandler {
public:
    virtual ~PageHandler() = default;
    virtual HttpResponse Handle(const HttpRequest& request, const PeerInfo& peer) = 0;
    // Whether the request carries a valid credential (a bearer token or a session), for /metrics.
    virtual bool Authorized(const HttpRequest& request) = 0;
};

}  // namespace collector
