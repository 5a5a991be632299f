// The internet layer over WinINet, in blocking mode: a session (InternetOpen with the system's
// proxy settings), a connection (InternetConnect) and a request (HttpOpenRequest). The time-out
// options are set on each of the three handles, since some implementations apply them to a
// request only from its connection or from the request itself. The bound on the whole exchange
// is kept by a watchdog that closes the request handle at the deadline: that is how a blocking
// WinINet call is ended from outside.
#include "platform/Internet.h"

#include "platform/TextCodec.h"
#include "platform/win32/Windows.h"

#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The options set to the time-out, in this order; then the connection attempts.
constexpr DWORD kTimeoutOptions[] = {
    INTERNET_OPTION_CONNECT_TIMEOUT,      INTERNET_OPTION_SEND_TIMEOUT,         INTERNET_OPTION_RECEIVE_TIMEOUT,
    INTERNET_OPTION_DATA_SEND_TIMEOUT,    INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, INTERNET_OPTION_DISCONNECTED_TIMEOUT,
    INTERNET_OPTION_FROM_CACHE_TIMEOUT,   INTERNET_OPTION_LISTEN_TIMEOUT,       INTERNET_OPTION_RECEIVE_TIMEOUT,
    INTERNET_OPTION_SEND_TIMEOUT,
};

// The context value every handle carries.
constexpr DWORD_PTR kContext = 1;

// Owns a WinINet handle.
class InternetHandle {
public:
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    ~InternetHandle() { Reset(); }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    HINTERNET get() const { return handle_; }
    void Reset(HINTERNET handle = nullptr) {
        if (handle_ != nullptr) InternetCloseHandle(handle_);
        handle_ = handle;
    }
    HINTERNET Release() {
        HINTERNET handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    HINTERNET handle_ = nullptr;
};

[[noreturn]] void ThrowSystemError(const char* what, DWORD error) {
    throw InternetError(std::string(what) + " (WinINet error " + std::to_string(error) + ")",
                        error == ERROR_INTERNET_TIMEOUT);
}

// The limits as options of `handle`; an option the system refuses is left as it was.
void ApplyLimits(HINTERNET handle, const InternetLimits& limits) {
    DWORD timeout = limits.timeoutMs == 0 ? 0xFFFFFFFFu : limits.timeoutMs;  // all ones: no limit
    for (const DWORD option : kTimeoutOptions) InternetSetOptionW(handle, option, &timeout, sizeof timeout);
    DWORD attempts = limits.connectAttempts == 0 ? 1 : limits.connectAttempts;
    InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_RETRIES, &attempts, sizeof attempts);
}

// The request handle with the deadline of the whole exchange. Every blocking call runs between
// BeginCall and EndCall. Two things keep the deadline: before each call the time-outs are cut to
// the time left (so that the call ends by the deadline even where nothing else can end it), and
// a watchdog that closes the handle at the deadline while a call runs, which ends the call where
// the system supports that. Outside a call the watchdog only marks the request expired, so that
// the next BeginCall fails. The handle is closed exactly once: by the watchdog, or by the owner
// after the watchdog has stopped.
class GuardedRequest {
public:
    explicit GuardedRequest(HINTERNET handle) : handle_(handle) {}
    ~GuardedRequest() {
        StopWatchdog();
        if (!closed_) InternetCloseHandle(handle_);
    }
    GuardedRequest(const GuardedRequest&) = delete;
    GuardedRequest& operator=(const GuardedRequest&) = delete;

    HINTERNET handle() const { return handle_; }

    // Starts the deadline and the watchdog once; later calls keep the first deadline.
    void Arm(uint32_t totalMs) {
        if (totalMs == 0 || watchdog_.joinable()) return;
        deadline_ = Clock::now() + std::chrono::milliseconds(totalMs);
        watchdog_ = std::thread([this] { Watch(); });
    }

    // `limits` with its time-out cut to the time left before the deadline (at least 1 ms).
    InternetLimits WithinDeadline(InternetLimits limits) const {
        if (!watchdog_.joinable()) return limits;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        const uint32_t leftMs = static_cast<uint32_t>(std::clamp<long long>(left, 1, 0xFFFFFFFEll));
        limits.timeoutMs = limits.timeoutMs == 0 ? leftMs : std::min(limits.timeoutMs, leftMs);
        return limits;
    }

    void BeginCall() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (expired_) throw Expired();
        inCall_ = true;
    }
    // After the blocking call: throws when the deadline has passed and the call failed or was
    // ended by the watchdog (its own answer then means nothing).
    void EndCall(bool failed) {
        std::lock_guard<std::mutex> lock(mutex_);
        inCall_ = false;
        if (expired_ || (failed && watchdog_.joinable() && Clock::now() >= deadline_)) throw Expired();
    }

private:
    static InternetError Expired() { return InternetError("the exchange took longer than its bound", true); }

    void Watch() {
        HINTERNET toClose = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_until(lock, deadline_, [this] { return stopping_; })) return;
            expired_ = true;
            if (inCall_) {
                toClose = handle_;
                closed_ = true;
            }
        }
        // Outside the lock: the call being ended takes the lock as it returns.
        if (toClose != nullptr) InternetCloseHandle(toClose);
    }

    void StopWatchdog() {
        if (!watchdog_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        watchdog_.join();
    }

    HINTERNET handle_;
    Clock::time_point deadline_{};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool inCall_ = false;
    bool expired_ = false;
    bool closed_ = false;  // by the watchdog
    bool stopping_ = false;
    std::thread watchdog_;
};

class WinInetRequest final : public InternetRequest {
public:
    WinInetRequest(HINTERNET handle, const InternetLimits& limits) : request_(handle), limits_(limits) {
        ApplyLimits(handle, limits);
    }

    void AddHeader(const std::string& line) override {
        const std::wstring wide = Utf8ToWideText(line);
        // Add-if-new answers differently across implementations when the header is there
        // already (ERROR_HTTP_HEADER_ALREADY_EXISTS, or ERROR_HTTP_INVALID_HEADER), so look first.
        if (HasRequestHeader(wide.substr(0, wide.find(L':')))) return;
        if (HttpAddRequestHeadersW(request_.handle(), wide.c_str(), static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW))
            return;
        // A header of that name already there is what add-if-new is for.
        const DWORD error = GetLastError();
        if (error != ERROR_HTTP_HEADER_ALREADY_EXISTS) ThrowSystemError("cannot add a request header", error);
    }

    void Send(const std::string& body) override {
        if (body.size() > 0xFFFFFFFFu) throw InternetError("the request body is too long", false);
        request_.Arm(limits_.totalMs);
        // Outside a call the watchdog leaves the handle open, so the options go in before it.
        if (limits_.totalMs != 0) ApplyLimits(request_.handle(), request_.WithinDeadline(limits_));
        request_.BeginCall();
        const BOOL sent = HttpSendRequestW(request_.handle(), nullptr, 0, const_cast<char*>(body.data()),
                                           static_cast<DWORD>(body.size()));
        const DWORD error = sent ? ERROR_SUCCESS : GetLastError();
        request_.EndCall(!sent);
        if (!sent) ThrowSystemError("cannot send the request", error);
        // Any status counts as a reply, but a connection closed before a status line is none
        // (some implementations report that as a reply with status 0).
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!HttpQueryInfoW(request_.handle(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
            status == 0)
            ThrowSystemError("the server sent no reply", ERROR_HTTP_INVALID_SERVER_RESPONSE);
    }

    size_t Read(char* buffer, size_t size) override {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 0xFFFFFFFFu));
        DWORD got = 0;
        // Outside a call the watchdog leaves the handle open, so the options go in before it.
        if (limits_.totalMs != 0) ApplyLimits(request_.handle(), request_.WithinDeadline(limits_));
        request_.BeginCall();
        const BOOL read = InternetReadFile(request_.handle(), buffer, want, &got);
        const DWORD error = read ? ERROR_SUCCESS : GetLastError();
        request_.EndCall(!read);
        if (!read) ThrowSystemError("cannot read the reply", error);
        received_ += got;
        if (limits_.replyLimit != 0 && received_ > limits_.replyLimit)
            throw InternetError("the reply is longer than the request takes in", false);
        return got;
    }

private:
    bool HasRequestHeader(const std::wstring& name) const {
        // The name goes in through the buffer that the value would come back in.
        std::wstring buffer = name;
        buffer.resize(std::max<size_t>(name.size() + 1, 256), L'\0');
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (HttpQueryInfoW(request_.handle(), HTTP_QUERY_CUSTOM | HTTP_QUERY_FLAG_REQUEST_HEADERS, buffer.data(), &size,
                           nullptr))
            return true;
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    }

    GuardedRequest request_;
    InternetLimits limits_;
    size_t received_ = 0;
};

class WinInetConnection final : public InternetConnection {
public:
    WinInetConnection(HINTERNET handle, bool secure, const InternetLimits& limits)
        : connection_(handle), secure_(secure), limits_(limits) {
        ApplyLimits(handle, limits);  // before any request is opened on it
    }

    void SetLimits(const InternetLimits& limits) override {
        limits_ = limits;
        ApplyLimits(connection_.get(), limits);
    }

    std::unique_ptr<InternetRequest> OpenRequest(const std::string& verb, const std::string& object) override {
        DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
        if (secure_) flags |= INTERNET_FLAG_SECURE;
        const std::wstring wideVerb = Utf8ToWideText(verb);
        const std::wstring wideObject = Utf8ToWideText(object);
        InternetHandle request(HttpOpenRequestW(connection_.get(), wideVerb.c_str(), wideObject.c_str(), nullptr,
                                                nullptr, nullptr, flags, kContext));
        if (request.get() == nullptr) ThrowSystemError("cannot open an internet request", GetLastError());
        auto result = std::make_unique<WinInetRequest>(request.get(), limits_);
        request.Release();  // the request object owns it now
        return result;
    }

private:
    InternetHandle connection_;
    bool secure_;
    InternetLimits limits_;
};

class WinInetSession final : public InternetSession {
public:
    explicit WinInetSession(const std::string& userAgent) {
        const std::wstring agent = Utf8ToWideText(userAgent);
        session_.Reset(InternetOpenW(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        if (session_.get() == nullptr) ThrowSystemError("cannot open an internet session", GetLastError());
    }

    void SetLimits(const InternetLimits& limits) override {
        limits_ = limits;
        ApplyLimits(session_.get(), limits);
    }

    std::unique_ptr<InternetConnection> Connect(const std::string& host, uint16_t port, bool secure) override {
        // WinINet takes an IPv6 address without the brackets of its URL form.
        std::string name = host;
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        DWORD flags = INTERNET_FLAG_KEEP_CONNECTION;
        if (secure) flags |= INTERNET_FLAG_SECURE;
        const std::wstring wideHost = Utf8ToWideText(name);
        InternetHandle connection(InternetConnectW(session_.get(), wideHost.c_str(), port, nullptr, nullptr,
                                                   INTERNET_SERVICE_HTTP, flags, kContext));
        if (connection.get() == nullptr) ThrowSystemError("cannot open an internet connection", GetLastError());
        auto result = std::make_unique<WinInetConnection>(connection.get(), secure, limits_);
        connection.Release();  // the connection object owns it now
        return result;
    }

private:
    InternetHandle session_;
    InternetLimits limits_;
};

}  // namespace

std::optional<UrlParts> ParseUrl(const std::string& url) {
    const std::wstring wide = Utf8ToWideText(url);
    URL_COMPONENTSW parts {};
    parts.dwStructSize = sizeof parts;
    // Non-zero lengths with null buffers: the answer points into `wide`.
    parts.dwSchemeLength = 1;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (wide.empty() || !InternetCrackUrlW(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
    if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) return std::nullopt;

    UrlParts result;
    result.scheme = parts.nScheme == INTERNET_SCHEME_HTTP    ? UrlScheme::Http
                    : parts.nScheme == INTERNET_SCHEME_HTTPS ? UrlScheme::Https
                                                             : UrlScheme::Other;
    result.host = WideToUtf8Text(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
    // An IPv6 address keeps (or gets) its brackets; a host with a stray bracket is no host.
    if (result.host.find(':') != std::string::npos && result.host.front() != '[') result.host = "[" + result.host + "]";
    const bool bracketed = result.host.front() == '[';
    if (bracketed != (result.host.back() == ']') || (!bracketed && result.host.find_first_of("[]") != std::string::npos))
        return std::nullopt;
    result.port = result.scheme == UrlScheme::Other ? 0 : static_cast<uint16_t>(parts.nPort);
    std::wstring object;
    if (parts.lpszUrlPath != nullptr) object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (object.empty()) object = L"/";
    if (parts.lpszExtraInfo != nullptr) {
        // The query belongs to the object; a fragment is the client's alone.
        std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        extra = extra.substr(0, extra.find(L'#'));
        object += extra;
    }
    result.object = WideToUtf8Text(object);
    return result;
}

std::unique_ptr<InternetSession> InternetSession::Open(const std::string& userAgent) {
    return std::make_unique<WinInetSession>(userAgent);
}

}  // namespace platform
