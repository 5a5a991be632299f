// The HTTP client of the upload: one POST of a text body to the statistics URL, the reply as
// text, and a result code that tells time-outs from other failures.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Internet.h"

class CHttpClient {
public:
    // The request was sent and its reply read to the end, whatever the HTTP status.
    static constexpr int kDone = 0;
    // Wrong URL scheme, no connection or request, or a failure other than a time-out.
    static constexpr int kFailed = 1;
    // A connection attempt or a stall while sending or receiving exceeded the time-out.
    static constexpr int kTimedOut = 2;

    static constexpr const char* kUserAgent =
        "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 10.0; WOW64; Trident/7.0; .NET4.0C; .NET4.0E; "
        "InfoPath.3) Mervo Browser ( Mervo Viewer/8.0.0.0803, en-US; Brightfold/1.0.9.428 )";
    static constexpr std::size_t kReplyChunk = 1024;
    // The most reply body taken in: only the exact text "success" matters, so a longer reply
    // fails (result 1, empty reply) as soon as it is known to be longer, rather than kept whole.
    // The cap counts the body's bytes as they arrive, before any read is cut at a zero byte.
    static constexpr std::size_t kReplyLimit = 4096;

    // Opens the session for posts to `url` (the statistics URL). Once `cancel` (may be null; it
    // must outlive the client) is raised by another thread, a Post under way ends soon with
    // kFailed. Throws platform::InternetError when the session cannot be opened.
    explicit CHttpClient(std::string url, const std::atomic<bool>* cancel = nullptr);
    virtual ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // POSTs `body` byte for byte to the URL and fills `reply` (emptied first; empty
    // unless the result is kDone). `timeoutMs` bounds every phase; `connectRetries` is the number
    // of connection attempts. Never throws an internet-layer error. Logs only what the machine
    // lacks for the request (such as the TLS part of https), never a network failure.
    int Post(const std::string& body, std::string& reply, std::uint32_t timeoutMs, std::uint32_t connectRetries);

    // Closes and releases the request and then the connection, when present.
    void CloseRequest();

private:
    std::unique_ptr<platform::InternetSession> m_pSession;
    std::unique_ptr<platform::InternetConnection> m_pConnection;
    std::unique_ptr<platform::InternetRequest> m_pFile;
    std::wstring m_strHeaders;
    std::string m_url;
    const std::atomic<bool>* m_cancel;
};
