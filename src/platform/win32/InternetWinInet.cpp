// The internet layer over WinINet, in blocking mode: a session (InternetOpen with the system's
// proxy settings), a connection (InternetConnect) and a request (HttpOpenRequest, which follows
// no redirect). The time-out options are set on each of the three handles, since some
// implementations apply them to a request only from its connection or from the request itself.
// The bound on the whole exchange is kept by running the exchange on a thread of its own that is
// waited for only until the deadline (see Exchange).
#include "platform/Internet.h"
#include "platform/ModulePin.h"

#include "platform/TextCodec.h"
#include "platform/win32/Windows.h"

#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {
namespace {

// The options set to the time-out, in this order; then the connection attempts.
constexpr DWORD kTimeoutOptions[] = {
    INTERNET_OPTION_CONNECT_TIMEOUT,    INTERNET_OPTION_SEND_TIMEOUT,         INTERNET_OPTION_RECEIVE_TIMEOUT,
    INTERNET_OPTION_DATA_SEND_TIMEOUT,  INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, INTERNET_OPTION_DISCONNECTED_TIMEOUT,
    INTERNET_OPTION_FROM_CACHE_TIMEOUT, INTERNET_OPTION_LISTEN_TIMEOUT,       INTERNET_OPTION_RECEIVE_TIMEOUT,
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

// What a failed call of WinINet reports, as the caller's exception will say it.
struct Failure {
    std::string what;
    bool timedOut = false;
};

Failure SystemFailure(const char* what, DWORD error) {
    return {std::string(what) + " (WinINet error " + std::to_string(error) + ")", error == ERROR_INTERNET_TIMEOUT};
}

[[noreturn]] void ThrowSystemError(const char* what, DWORD error) {
    const Failure failure = SystemFailure(what, error);
    throw InternetError(failure.what, failure.timedOut);
}

// Whether the announced length `digits` (decimal, as the header gives it) exceeds `limit`.
// Parsed without exceptions; a value that is no number is left to the read.
bool AnnouncedLengthExceeds(const wchar_t* digits, size_t limit) {
    unsigned long long value = 0;
    for (const wchar_t* p = digits; *p != L'\0'; ++p) {
        if (*p < L'0' || *p > L'9') return false;
        value = value * 10 + static_cast<unsigned>(*p - L'0');
        if (value > limit) return true;
    }
    return false;
}

// The limits as options of `handle`; an option the system refuses is left as it was.
void ApplyLimits(HINTERNET handle, const InternetLimits& limits) {
    DWORD timeout = limits.timeoutMs == 0 ? 0xFFFFFFFFu : limits.timeoutMs;  // all ones: no limit
    for (const DWORD option : kTimeoutOptions) InternetSetOptionW(handle, option, &timeout, sizeof timeout);
    DWORD attempts = limits.connectAttempts == 0 ? 1 : limits.connectAttempts;
    InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_RETRIES, &attempts, sizeof attempts);
}

// One exchange on a request handle: the request sent and the whole reply read (at most
// `replyLimit` bytes of it), on a thread of its own. A blocking WinINet call cannot be ended
// reliably from outside (closing the handle does not end every wait, and closing a request
// whose reply is not read to its end may read the rest first), so the caller waits for this
// thread only until the exchange's deadline and then leaves it behind; the thread owns the
// handle and closes it when its calls end. The state is shared, so either side may finish first.
//
// Nothing on that thread throws: it may still run while the process ends, when throwing is no
// longer safe (a 32-bit program's unwind tables are gone by then), so it reports a failure as
// a value and the waiting side turns that into InternetError.
struct Exchange {
    HINTERNET handle = nullptr;
    std::string body;
    size_t replyLimit = 0;

    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    std::string reply;
    std::optional<Failure> failure;

    void Run() noexcept {
        std::string gathered;
        std::optional<Failure> outcome = SendAndRead(gathered);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            reply = std::move(gathered);
            failure = std::move(outcome);
            finished = true;
            finishedChanged.notify_all();
        }
        // After the answer is out: closing a request whose reply was not read to its end may
        // read the rest first, and nobody waits for that.
        InternetCloseHandle(handle);
    }

    // Sends the request and reads the reply into `gathered`; the failure, when there is one.
    std::optional<Failure> SendAndRead(std::string& gathered) noexcept {
        if (!HttpSendRequestW(handle, nullptr, 0, const_cast<char*>(body.data()), static_cast<DWORD>(body.size())))
            return SystemFailure("cannot send the request", GetLastError());
        // Any status counts as a reply, but a connection closed before a status line is none
        // (some implementations report that as a reply with status 0).
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!HttpQueryInfoW(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
            status == 0)
            return SystemFailure("the server sent no reply", ERROR_HTTP_INVALID_SERVER_RESPONSE);
        const Failure tooLong{"the reply is longer than the request takes in", false};
        // An announced length beyond the limit fails at once, before any of the body is read.
        wchar_t announced[32] = {};
        DWORD announcedSize = sizeof announced - sizeof announced[0];
        if (replyLimit != 0 && HttpQueryInfoW(handle, HTTP_QUERY_CONTENT_LENGTH, announced, &announcedSize, nullptr) &&
            AnnouncedLengthExceeds(announced, replyLimit))
            return tooLong;
        char piece[4096];
        for (;;) {
            DWORD got = 0;
            if (!InternetReadFile(handle, piece, sizeof piece, &got))
                return SystemFailure("cannot read the reply", GetLastError());
            if (got == 0) return std::nullopt;
            gathered.append(piece, got);
            if (replyLimit != 0 && gathered.size() > replyLimit) return tooLong;
        }
    }
};

class WinInetRequest final : public InternetRequest {
public:
    WinInetRequest(HINTERNET handle, const InternetLimits& limits) : request_(handle), limits_(limits) {
        ApplyLimits(handle, limits);
    }

    void AddHeader(const std::string& line) override {
        if (request_.get() == nullptr) throw InternetError("the request was sent already", false);
        const std::wstring wide = Utf8ToWideText(line);
        // Add-if-new answers differently across implementations when the header is there
        // already (ERROR_HTTP_HEADER_ALREADY_EXISTS, or ERROR_HTTP_INVALID_HEADER), so look first.
        if (HasRequestHeader(wide.substr(0, wide.find(L':')))) return;
        if (HttpAddRequestHeadersW(request_.get(), wide.c_str(), static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW))
            return;
        // A header of that name already there is what add-if-new is for.
        const DWORD error = GetLastError();
        if (error != ERROR_HTTP_HEADER_ALREADY_EXISTS) ThrowSystemError("cannot add a request header", error);
    }

    void Send(const std::string& body) override {
        if (body.size() > 0xFFFFFFFFu) throw InternetError("the request body is too long", false);
        if (request_.get() == nullptr) throw InternetError("the request was sent already", false);
        const auto exchange = std::make_shared<Exchange>();
        exchange->body = body;
        exchange->replyLimit = limits_.replyLimit;
        exchange->handle = request_.Release();  // the exchange's thread closes it
        // The exchange is joined once it has finished; one still under way (cancelled, or past
        // its bound) goes on alone, holding what it uses, with the module pinned so that its code
        // stays under it. Declared before the lock below, so that it is done with the lock let go.
        struct Collect {
            std::thread thread;
            const std::shared_ptr<Exchange>& exchange;
            ~Collect() {
                if (!thread.joinable()) return;
                bool finished = false;
                {
                    const std::lock_guard<std::mutex> hold(exchange->mutex);
                    finished = exchange->finished;
                }
                if (finished) {
                    thread.join();
                } else {
                    PinModule();
                    thread.detach();
                }
            }
        } collect{{}, exchange};
        collect.thread = std::thread([exchange] { exchange->Run(); });

        // Waited for until the bound or a cancel, whichever comes first; then it is left behind.
        std::unique_lock<std::mutex> lock(exchange->mutex);
        const auto finished = [&] { return exchange->finished; };
        const auto end = limits_.totalMs == 0
                             ? std::chrono::steady_clock::time_point::max()
                             : std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.totalMs);
        while (!finished()) {
            if (Cancelled(limits_.cancel)) throw InternetError("the exchange was cancelled", false);
            if (std::chrono::steady_clock::now() >= end)
                throw InternetError("the exchange took longer than its bound", true);
            if (limits_.cancel == nullptr && end == std::chrono::steady_clock::time_point::max())
                exchange->finishedChanged.wait(lock, finished);
            else
                exchange->finishedChanged.wait_until(lock, WakeForCancel(end, limits_.cancel), finished);
        }
        if (exchange->failure) throw InternetError(exchange->failure->what, exchange->failure->timedOut);
        reply_ = std::move(exchange->reply);
        readOffset_ = 0;
    }

    size_t Read(char* buffer, size_t size) override {
        const size_t count = std::min(size, reply_.size() - readOffset_);
        std::memcpy(buffer, reply_.data() + readOffset_, count);
        readOffset_ += count;
        return count;
    }

private:
    bool HasRequestHeader(const std::wstring& name) const {
        // The name goes in through the buffer that the value would come back in.
        std::wstring buffer = name;
        buffer.resize(std::max<size_t>(name.size() + 1, 256), L'\0');
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (HttpQueryInfoW(request_.get(), HTTP_QUERY_CUSTOM | HTTP_QUERY_FLAG_REQUEST_HEADERS, buffer.data(), &size,
                           nullptr))
            return true;
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    }

    InternetHandle request_;
    InternetLimits limits_;
    std::string reply_;
    size_t readOffset_ = 0;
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
        // Redirects are not followed: a 3xx reply is a reply like any other, decided by its body.
        DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT;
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

    std::unique_ptr<InternetConnection> Connect(const UrlHost& host, uint16_t port, bool secure) override {
        // An IPv6 address goes in as a URL writes it: WinINet connects to the address inside the
        // brackets and writes the Host header from the name as given ("[::1]:8080"; a bare
        // "::1" would make "Host: ::1:8080").
        const std::string name = host.UrlForm();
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

std::unique_ptr<InternetSession> InternetSession::Open(const std::string& userAgent) {
    return std::make_unique<WinInetSession>(userAgent);
}

}  // namespace platform
