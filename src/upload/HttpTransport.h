// The internet layer under CHttpClient, over libcurl: a session, a connection to one server
// and port, and one request on it, with a time-out that bounds every phase.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <curl/curl.h>

// A failure reported by the internet layer; `timedOut` tells a time-out from other failures.
class HttpError : public std::runtime_error {
public:
    HttpError(const std::string& what, bool timedOut) : std::runtime_error(what), timedOut_(timedOut) {}
    bool timedOut() const { return timedOut_; }

private:
    bool timedOut_;
};

// How long each phase of a request may take, and how often a connection is attempted.
struct HttpLimits {
    // Bounds each connection attempt (name resolution and TLS handshake included) and, once
    // connected, any stretch without progress while sending or receiving. 0: no bound.
    std::uint32_t timeoutMs = 0;
    // Connection attempts before giving up (at least one is made). Only failures to connect are
    // tried again, never a request that reached the server.
    std::uint32_t connectAttempts = 1;
};

enum class UrlScheme { Http, Https, Other };

// A URL as the client needs it.
struct UrlParts {
    UrlScheme scheme = UrlScheme::Other;
    std::string host;        // as in a URL: an IPv6 address keeps its brackets
    std::uint16_t port = 0;  // the scheme's default when the URL names none (0 for other schemes)
    std::string object;      // the path and, when present, "?" and the query
};

// Splits `url`; nullopt when it is not a URL with a scheme and a host.
std::optional<UrlParts> ParseUrl(const std::string& url);

namespace curl_detail {
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
}  // namespace curl_detail

class HttpConnection;

// What every request made from a session shares: the user agent, the proxy settings of the
// environment (http_proxy, https_proxy, no_proxy), full certificate checks and the limits.
class HttpSession {
public:
    // Throws HttpError when libcurl cannot be initialised.
    explicit HttpSession(const std::string& userAgent);

    void SetLimits(const HttpLimits& limits) { limits_ = limits; }
    const HttpLimits& limits() const { return limits_; }

    // A connection to `host` and `port`; `secure` makes it https. Nothing is sent yet.
    std::unique_ptr<HttpConnection> Connect(const std::string& host, std::uint16_t port, bool secure) const;

    // A fresh libcurl handle carrying the session's settings.
    curl_detail::EasyPtr NewHandle() const;

private:
    curl_detail::EasyPtr prototype_;
    HttpLimits limits_;
};

class HttpRequest;

// The server side of requests: scheme, host and port, and the limits taken from the session.
class HttpConnection {
public:
    HttpConnection(const HttpSession& session, std::string host, std::uint16_t port, bool secure);

    void SetLimits(const HttpLimits& limits) { limits_ = limits; }
    const HttpLimits& limits() const { return limits_; }

    // A request with `verb` on `object` (path and query). The connection must outlive it.
    std::unique_ptr<HttpRequest> OpenRequest(const std::string& verb, const std::string& object) const;

    const HttpSession& session() const { return session_; }
    std::string BaseUrl() const;

private:
    const HttpSession& session_;
    std::string host_;
    std::uint16_t port_;
    bool secure_;
    HttpLimits limits_;
};

// One request: headers, then Send, then Read until it gives 0.
class HttpRequest {
public:
    HttpRequest(const HttpConnection& connection, const std::string& verb, const std::string& object);

    // Adds one header line ("Name: value"), replacing a header of that name that libcurl would add.
    void AddHeader(const std::string& line);
    // Sends the request with `body` (all its bytes, its length as Content-Length) and receives the
    // whole reply. Throws HttpError on failure; HttpError::timedOut() after a time-out.
    void Send(const std::string& body);
    // Copies up to `size` further bytes of the reply body into `buffer`; 0 at its end.
    std::size_t Read(char* buffer, std::size_t size);

private:
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    static int OnConnected(void* self, char*, char*, int, int);
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
    void NoteProgress();
    // One attempt: connect, send, receive; libcurl's result code.
    CURLcode Perform();

    const HttpConnection& connection_;
    curl_detail::EasyPtr handle_;
    curl_detail::SlistPtr headers_;
    std::string url_;
    std::string verb_;
    std::string reply_;
    std::size_t readOffset_ = 0;

    // Per attempt: whether the connection stands, and when the transfer last moved.
    bool connected_ = false;
    curl_off_t lastUploaded_ = 0;
    std::chrono::steady_clock::time_point lastProgress_{};
};
