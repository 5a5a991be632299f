/*
 * Carries out HTTP requests over libcurl. A session holds a configured prototype handle, a
 * connection adds scheme, host, port and limits, and a request copies the prototype and runs the
 * transfer. Send does all the network work: it repeats Perform while connecting fails, and
 * libcurl's callbacks fill the reply and record progress as the transfer runs. Read then only
 * hands out the gathered reply. Requests refer to their connection and connections to their
 * session, so each must outlive what was made from it.
 */
#include "upload/HttpTransport.h"

#include <algorithm>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait for network activity; libcurl's own timers may end it sooner.
constexpr int kLongestWaitMs = 1000;

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Copies the part into a std::string because libcurl allocates the text and wants it back through
// curl_free. A part the URL lacks, such as a query, gives nullopt like any other error.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

// The static local runs the global set-up once, even when several threads arrive together, and
// keeps its result: after a failure each later call throws again without another try.
void InitialiseLibrary() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) throw HttpError(curl_easy_strerror(initialised), false);
}

}  // namespace

std::optional<UrlParts> ParseUrl(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    const auto scheme = UrlPart(handle.get(), CURLUPART_SCHEME);
    const auto host = UrlPart(handle.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;

    UrlParts parts;
    parts.scheme = *scheme == "http" ? UrlScheme::Http : *scheme == "https" ? UrlScheme::Https : UrlScheme::Other;
    parts.host = *host;
    // The flag makes libcurl supply the scheme's own port when the URL names none. The parser
    // rejects ports above 65535, so the narrowing loses nothing.
    if (const auto port = UrlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT))
        parts.port = static_cast<std::uint16_t>(std::stoul(*port));
    parts.object = UrlPart(handle.get(), CURLUPART_PATH).value_or("/");
    if (const auto query = UrlPart(handle.get(), CURLUPART_QUERY)) parts.object += "?" + *query;
    return parts;
}

HttpSession::HttpSession(const std::string& userAgent) {
    InitialiseLibrary();
    prototype_.reset(curl_easy_init());
    if (!prototype_) throw HttpError("cannot open an internet session", false);
    CURL* handle = prototype_.get();
    curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
    // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a program
    // with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host being contacted; the option before
    // it checks the chain of trust.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Proxies: libcurl takes http_proxy, https_proxy and no_proxy from the environment by itself.
}

// Duplicating copies the options, strings included, so what a request sets on its own handle never
// reaches the prototype or another request.
curl_detail::EasyPtr HttpSession::NewHandle() const {
    curl_detail::EasyPtr handle(curl_easy_duphandle(prototype_.get()));
    if (!handle) throw HttpError("cannot open an internet request", false);
    return handle;
}

std::unique_ptr<HttpConnection> HttpSession::Connect(const std::string& host, std::uint16_t port,
                                                     bool secure) const {
    auto connection = std::make_unique<HttpConnection>(*this, host, port, secure);
    connection->SetLimits(limits_);
    return connection;
}

// The limits are copied, so a later SetLimits on the session does not reach this connection; the
// session itself is kept by reference.
HttpConnection::HttpConnection(const HttpSession& session, std::string host, std::uint16_t port, bool secure)
    : session_(session), host_(std::move(host)), port_(port), secure_(secure), limits_(session.limits()) {}

std::string HttpConnection::BaseUrl() const {
    return std::string(secure_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

std::unique_ptr<HttpRequest> HttpConnection::OpenRequest(const std::string& verb, const std::string& object) const {
    return std::make_unique<HttpRequest>(*this, verb, object);
}

HttpRequest::HttpRequest(const HttpConnection& connection, const std::string& verb, const std::string& object)
    : connection_(connection), handle_(connection.session().NewHandle()), url_(connection.BaseUrl() + object),
      verb_(verb) {
    // libcurl would add these by itself; the request carries neither: no accept types, and no
    // waiting for an interim "100 Continue" before the body.
    AddHeader("Accept:");
    AddHeader("Expect:");
}

// libcurl copies the line. When appending fails the old list is untouched and still owned by
// headers_.
void HttpRequest::AddHeader(const std::string& line) {
    curl_slist* extended = curl_slist_append(headers_.get(), line.c_str());
    if (!extended) throw HttpError("cannot add a request header", false);
    if (!headers_) headers_.reset(extended);  // appending keeps the head of a non-empty list
}

void HttpRequest::NoteProgress() { lastProgress_ = Clock::now(); }

// libcurl calls this once the connection, TLS included, is ready and before the request goes out.
// From here on Send no longer retries, and Perform starts to measure idle time.
int HttpRequest::OnConnected(void* self, char*, char*, int, int) {
    auto* request = static_cast<HttpRequest*>(self);
    request->connected_ = true;
    request->NoteProgress();
    return CURL_PREREQFUNC_OK;
}

// libcurl also calls this while nothing moves, so only a changed upload count is progress;
// received data is noted by OnHeader and OnBody. A non-zero answer would abort the transfer.
int HttpRequest::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* request = static_cast<HttpRequest*>(self);
    if (uploaded != request->lastUploaded_) {
        request->lastUploaded_ = uploaded;
        request->NoteProgress();
    }
    return 0;
}

// Any answer other than the full byte count would make libcurl fail the transfer; the same holds
// for OnBody.
std::size_t HttpRequest::OnHeader(char*, std::size_t size, std::size_t count, void* self) {
    static_cast<HttpRequest*>(self)->NoteProgress();
    return size * count;
}

std::size_t HttpRequest::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<HttpRequest*>(self);
    request->reply_.append(data, size * count);
    request->NoteProgress();
    return size * count;
}

void HttpRequest::Send(const std::string& body) {
    CURL* handle = handle_.get();
    const HttpLimits& limits = connection_.limits();
    curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
    if (verb_ == "POST")
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
    else
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, verb_.c_str());
    // The explicit size lets zero bytes through. libcurl does not copy the body, so it must stay
    // alive until the last attempt ends, which it does as the caller's argument.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.timeoutMs));
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &HttpRequest::OnConnected);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
    // Progress reporting is off by default, and OnProgress would not be called without this.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &HttpRequest::OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpRequest::OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpRequest::OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);

    const std::uint32_t attempts = std::max<std::uint32_t>(1, limits.connectAttempts);
    for (std::uint32_t attempt = 1;; ++attempt) {
        const CURLcode result = Perform();
        if (result == CURLE_OK) return;
        reply_.clear();
        // A time-out counts as a connection failure only before OnConnected ran; afterwards the
        // server may already have the request, and repeating it could deliver it twice. With 3
        // attempts, two refused connections are passed over and the third result is final.
        const bool connectFailed =
            !connected_ && (result == CURLE_COULDNT_CONNECT || result == CURLE_OPERATION_TIMEDOUT);
        if (connectFailed && attempt < attempts) continue;
        throw HttpError(curl_easy_strerror(result), result == CURLE_OPERATION_TIMEDOUT);
    }
}

// Each attempt starts from cleared state and its own multi handle, so nothing from a failed one
// leaks into the next. Failures of the multi interface come back as out of memory, which Send
// neither retries nor reports as a time-out.
CURLcode HttpRequest::Perform() {
    connected_ = false;
    lastUploaded_ = 0;
    reply_.clear();
    readOffset_ = 0;

    const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle_.get()) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    // Declared after multi and so destroyed before it: the easy handle is detached on every way
    // out before the multi handle is cleaned up.
    struct Detach {
        CURLM* multi;
        CURL* handle;
        ~Detach() { curl_multi_remove_handle(multi, handle); }
    } detach{multi.get(), handle_.get()};

    // libcurl bounds the connection phase; once connected, this loop ends the transfer when
    // nothing moved for the whole time-out, waking up no later than that deadline.
    const std::chrono::milliseconds limit(connection_.limits().timeoutMs);
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
        if (running == 0) break;
        int waitMs = kLongestWaitMs;
        // lastProgress_ means something only once connected. With a limit of 5000 ms and 4700 ms
        // idle the wait is 300 ms; with 100 ms idle it is the usual 1000 ms. As idle is below the
        // limit here, the wait is at least 1 ms and the loop does not spin.
        if (connected_ && limit.count() > 0) {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress_);
            if (idle >= limit) return CURLE_OPERATION_TIMEDOUT;
            waitMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(waitMs, (limit - idle).count()));
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    }
    int queued = 0;
    // No running transfer means it ended, not that it succeeded; the outcome is in the completion
    // message.
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE) return message->data.result;
    return CURLE_GOT_NOTHING;
}

// readOffset_ never passes the reply's size, so the subtraction cannot wrap. A 2500-byte reply
// read in pieces of 1024 gives 1024, 1024, 452 and then 0.
std::size_t HttpRequest::Read(char* buffer, std::size_t size) {
    const std::size_t count = std::min(size, reply_.size() - readOffset_);
    std::memcpy(buffer, reply_.data() + readOffset_, count);
    readOffset_ += count;
    return count;
}
