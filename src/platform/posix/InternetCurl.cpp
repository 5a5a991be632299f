// The internet layer over libcurl: each request is one easy handle driven by a multi handle, so
// that the idle time-out and the total bound are checked while the transfer runs.
#include "platform/Internet.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <curl/curl.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait for network activity; libcurl's own timers may end it sooner.
constexpr int kLongestWaitMs = 1000;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Returns a copy of one component, or nullopt when the URL lacks it or libcurl fails to extract
// it. libcurl allocates the text, so it is given back with curl_free once copied.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

// The static is initialised once, even when several threads open sessions together. Its result is
// kept, so after a failed start each later session throws the same error instead of trying again.
void InitialiseLibrary() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) throw InternetError(curl_easy_strerror(initialised), false);
}

}  // namespace

std::optional<UrlParts> ParseUrl(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    // The flag lets schemes that libcurl does not support through the parser, so they come back as
    // Other rather than as a malformed URL.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    const auto scheme = UrlPart(handle.get(), CURLUPART_SCHEME);
    const auto host = UrlPart(handle.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;

    UrlParts parts;
    parts.scheme = *scheme == "http" ? UrlScheme::Http : *scheme == "https" ? UrlScheme::Https : UrlScheme::Other;
    parts.host = *host;
    // CURLU_DEFAULT_PORT supplies the scheme's usual port when the URL names none. A scheme
    // without a known port leaves parts.port at its initial value.
    if (const auto port = UrlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT))
        parts.port = static_cast<std::uint16_t>(std::stoul(*port));
    parts.object = UrlPart(handle.get(), CURLUPART_PATH).value_or("/");
    if (const auto query = UrlPart(handle.get(), CURLUPART_QUERY)) parts.object += "?" + *query;
    return parts;
}


namespace {

// One exchange, carried out entirely inside Send, which blocks the calling thread. The callbacks
// gather the body in reply_ and stamp lastProgress_; Read then hands out the buffered reply.
// libcurl holds `this` as callback data, so the object must stay in place while Send runs.
class CurlRequest final : public InternetRequest {
public:
    CurlRequest(EasyPtr handle, std::string url, std::string verb, const InternetLimits& limits)
        : handle_(std::move(handle)), url_(std::move(url)), verb_(std::move(verb)), limits_(limits) {
        // libcurl would add these by itself; the request carries neither: no accept types, and no
        // waiting for an interim "100 Continue" before the body.
        AddHeader("Accept:");
        AddHeader("Expect:");
    }

    // Has to be called before Send, which passes the list to libcurl. A failed append returns null
    // and leaves the existing list intact, still owned by headers_.
    void AddHeader(const std::string& line) override {
        curl_slist* extended = curl_slist_append(headers_.get(), line.c_str());
        if (!extended) throw InternetError("cannot add a request header", false);
        if (!headers_) headers_.reset(extended);  // appending keeps the head of a non-empty list
    }

    void Send(const std::string& body) override;

    // readOffset_ never passes the end of reply_, so the subtraction cannot wrap. With 10 bytes
    // buffered and a size of 4, successive calls return 4, 4, 2 and then 0, which marks the end.
    size_t Read(char* buffer, size_t size) override {
        const size_t count = std::min(size, reply_.size() - readOffset_);
        std::memcpy(buffer, reply_.data() + readOffset_, count);
        readOffset_ += count;
        return count;
    }

private:
    // libcurl calls this even while nothing moves, so only a changed upload count is progress;
    // otherwise the idle time-out would never strike. Received data is noted by OnHeader and
    // OnBody. A non-zero return would abort the transfer.
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        auto* request = static_cast<CurlRequest*>(self);
        if (uploaded != request->lastUploaded_) {
            request->lastUploaded_ = uploaded;
            request->NoteProgress();
        }
        return 0;
    }
    // Called when the connection is ready, just before the request goes out. From here on the idle
    // time-out applies, and a failure no longer leads to another attempt.
    static int OnConnected(void* self, char*, char*, int, int) {
        auto* request = static_cast<CurlRequest*>(self);
        request->connected_ = true;
        request->NoteProgress();
        return CURL_PREREQFUNC_OK;
    }
    // The header text is dropped and counts only as progress. Returning anything but the full size
    // would make libcurl fail the transfer.
    static size_t OnHeader(char*, size_t size, size_t count, void* self) {
        static_cast<CurlRequest*>(self)->NoteProgress();
        return size * count;
    }
    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* request = static_cast<CurlRequest*>(self);
        const size_t bytes = size * count;
        const size_t limit = request->limits_.replyLimit;
        // reply_ never grows past a non-zero limit, so the subtraction cannot wrap. With a limit
        // of 10 and 8 bytes held, a chunk of 3 is refused because only 2 more fit. A limit of 0
        // means no bound.
        if (limit != 0 && bytes > limit - request->reply_.size()) {
            request->replyTooLong_ = true;
            return 0;  // ends the transfer with a write error
        }
        request->reply_.append(data, bytes);
        request->NoteProgress();
        return bytes;
    }
    void NoteProgress() { lastProgress_ = Clock::now(); }
    // One attempt: connect, send, receive; libcurl's result code.
    CURLcode Perform(Clock::time_point deadline, bool bounded);

    EasyPtr handle_;
    SlistPtr headers_;
    std::string url_;
    std::string verb_;
    InternetLimits limits_;
    std::string reply_;
    size_t readOffset_ = 0;
    bool replyTooLong_ = false;

    // Per attempt: whether the connection stands, and when the transfer last moved.
    bool connected_ = false;
    curl_off_t lastUploaded_ = 0;
    Clock::time_point lastProgress_{};
};

// Sets the options once, then makes attempts that all share one deadline. An HTTP error status
// still counts as success here, because no option tells libcurl to fail on it.
void CurlRequest::Send(const std::string& body) {
    CURL* handle = handle_.get();
    curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
    if (verb_ == "POST")
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
    else
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, verb_.c_str());
    // libcurl keeps a pointer to the body rather than a copy, which suffices because the transfer
    // ends before Send returns. The explicit size lets the body hold zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_.get());
    // A timeoutMs of 0 selects libcurl's default connect time-out here, while Perform takes it as
    // no idle limit.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.timeoutMs));
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &CurlRequest::OnConnected);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
    // Progress callbacks are off by default; without this line OnProgress would not be called.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CurlRequest::OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlRequest::OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlRequest::OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);

    const bool bounded = limits_.totalMs != 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits_.totalMs);
    const uint32_t attempts = std::max<uint32_t>(1, limits_.connectAttempts);
    for (uint32_t attempt = 1;; ++attempt) {
        const CURLcode result = Perform(deadline, bounded);
        if (result == CURLE_OK) return;
        reply_.clear();
        // Tested before the result code, since libcurl reports a refusal by OnBody merely as a
        // write error.
        if (replyTooLong_) throw InternetError("the reply is longer than the request takes in", false);
        // Only a failure before OnConnected is repeated: the request has not gone out by then, so
        // the server cannot carry it out twice. With 3 attempts, two refused connections are
        // retried and a third one throws.
        const bool connectFailed =
            !connected_ && (result == CURLE_COULDNT_CONNECT || result == CURLE_OPERATION_TIMEDOUT);
        const bool timeLeft = !bounded || Clock::now() < deadline;
        if (connectFailed && attempt < attempts && timeLeft) continue;
        throw InternetError(curl_easy_strerror(result), result == CURLE_OPERATION_TIMEDOUT);
    }
}

// Clears what an earlier attempt left, then runs the transfer on a multi handle of its own.
// Connections are pooled in the multi handle, so each attempt connects afresh.
CURLcode CurlRequest::Perform(Clock::time_point deadline, bool bounded) {
    connected_ = false;
    lastUploaded_ = 0;
    reply_.clear();
    readOffset_ = 0;

    const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle_.get()) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    // Declared after `multi` and therefore destroyed first: on every way out the easy handle is
    // detached before the multi handle is cleaned up, and is free to join the next attempt's.
    struct Detach {
        CURLM* multi;
        CURL* handle;
        ~Detach() { curl_multi_remove_handle(multi, handle); }
    } detach{multi.get(), handle_.get()};

    // libcurl bounds the connection phase; this loop ends the transfer when nothing moved for
    // the whole time-out once connected, or when the whole exchange reaches its deadline.
    const std::chrono::milliseconds limit(limits_.timeoutMs);
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
        if (running == 0) break;
        const Clock::time_point now = Clock::now();
        if (bounded && now >= deadline) return CURLE_OPERATION_TIMEDOUT;
        auto waitMs = std::chrono::milliseconds(kLongestWaitMs);
        // Rounded up, because 0.4 ms left would otherwise become a wait of 0 and the loop would
        // spin until the deadline.
        if (bounded) waitMs = std::min(waitMs, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        if (connected_ && limit.count() > 0) {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgress_);
            if (idle >= limit) return CURLE_OPERATION_TIMEDOUT;
            // With a time-out of 5000 ms and the last progress 4200 ms ago, the wait shrinks to
            // 800 ms, so the idle check runs again just as the limit is reached.
            waitMs = std::min(waitMs, limit - idle);
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(waitMs.count()), nullptr) != CURLM_OK)
            return CURLE_OUT_OF_MEMORY;
    }
    // The transfer's own outcome arrives as a message; the code from curl_multi_perform speaks
    // only for the multi handle.
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE) return message->data.result;
    return CURLE_GOT_NOTHING;
}

// Borrows the session's prototype handle, so the session must still exist whenever OpenRequest is
// called. Each request owns a duplicate and a copy of the limits, so SetLimits affects only
// requests opened later.
class CurlConnection final : public InternetConnection {
public:
    CurlConnection(const CURL* prototype, std::string baseUrl, const InternetLimits& limits)
        : prototype_(prototype), baseUrl_(std::move(baseUrl)), limits_(limits) {}

    void SetLimits(const InternetLimits& limits) override { limits_ = limits; }

    std::unique_ptr<InternetRequest> OpenRequest(const std::string& verb, const std::string& object) override {
        EasyPtr handle(curl_easy_duphandle(const_cast<CURL*>(prototype_)));
        if (!handle) throw InternetError("cannot open an internet request", false);
        return std::make_unique<CurlRequest>(std::move(handle), baseUrl_ + object, verb, limits_);
    }

private:
    const CURL* prototype_;
    std::string baseUrl_;
    InternetLimits limits_;
};

// Keeps one configured handle that performs no transfer itself: connections duplicate it, and the
// duplicates inherit the options set here.
class CurlSession final : public InternetSession {
public:
    explicit CurlSession(const std::string& userAgent) {
        InitialiseLibrary();
        prototype_.reset(curl_easy_init());
        if (!prototype_) throw InternetError("cannot open an internet session", false);
        CURL* handle = prototype_.get();
        curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
        // Stops libcurl from using signals for time-outs, since they are process-wide and would
        // disturb other threads.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // The certificate must chain to a trusted authority, and the value 2 below also requires
        // it to match the host name.
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        // Proxies: libcurl takes http_proxy, https_proxy and no_proxy from the environment by itself.
    }

    void SetLimits(const InternetLimits& limits) override { limits_ = limits; }

    std::unique_ptr<InternetConnection> Connect(const std::string& host, uint16_t port, bool secure) override {
        std::string base = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port);
        return std::make_unique<CurlConnection>(prototype_.get(), std::move(base), limits_);
    }

private:
    EasyPtr prototype_;
    InternetLimits limits_;
};

}  // namespace

std::unique_ptr<InternetSession> InternetSession::Open(const std::string& userAgent) {
    return std::make_unique<CurlSession>(userAgent);
}

}  // namespace platform
