/*
 * Posts one text body per call and collects the answer as text. The constructor opens a session
 * that later posts share; each Post parses the URL, opens a connection and a request on that
 * session, sends, reads to the end and releases both again. Internet-layer failures are caught
 * here and become result codes, and the reply is handed over only after the last read, so a failed
 * exchange leaves it empty.
 */
#include "upload/CHttpClient.h"

#include <algorithm>
#include <cstring>

#include "files/DiagnosticLog.h"
#include "hit/TextUtil.h"

CHttpClient::CHttpClient(std::string url, const std::atomic<bool>* cancel)
    : m_pSession(platform::InternetSession::Open(kUserAgent)),
      m_strHeaders(L"Content-Type: application/json"),
      m_url(std::move(url)),
      m_cancel(cancel) {}

CHttpClient::~CHttpClient() {
    CloseRequest();
    m_pSession.reset();
}

// The request goes before the connection it was opened on. With nothing open both resets do
// nothing, so a second call changes nothing.
void CHttpClient::CloseRequest() {
    m_pFile.reset();
    m_pConnection.reset();
}

int CHttpClient::Post(const std::string& body, std::string& reply, std::uint32_t timeoutMs,
                      std::uint32_t connectRetries) {
    reply.clear();
    const std::optional<platform::UrlParts> url = platform::ParseUrl(m_url);
    if (!url || url->scheme == platform::UrlScheme::Other) return kFailed;
    const bool secure = url->scheme == platform::UrlScheme::Https;

    // The whole exchange is bounded too: every connection attempt, then sending and receiving.
    platform::InternetLimits limits;
    limits.timeoutMs = timeoutMs;
    limits.connectAttempts = connectRetries;
    // One time-out per connection attempt plus one for sending and one for receiving: 5000 ms with
    // 3 attempts gives 5000 * (3 + 2) = 25000 ms.
    limits.totalMs = timeoutMs * (std::max<std::uint32_t>(connectRetries, 1) + 2);
    limits.replyLimit = kReplyLimit;
    limits.cancel = m_cancel;
    m_pSession->SetLimits(limits);
    try {
        m_pConnection = m_pSession->Connect(url->host, url->port, secure);
        m_pFile = m_pConnection->OpenRequest("POST", url->object);
        m_pConnection->SetLimits(limits);
        m_pFile->AddHeader(WideToUtf8(m_strHeaders));
        m_pFile->Send(body);

        // Each read's text ends at its first zero byte; what later reads bring is still kept.
        std::string gathered;
        char buffer[kReplyChunk + 1];
        for (;;) {
            std::memset(buffer, 0, sizeof buffer);
            const std::size_t count = m_pFile->Read(buffer, kReplyChunk);
            // The count, not the text, ends the loop: a read that starts with a zero byte adds
            // nothing, yet reading goes on.
            if (count == 0) break;
            buffer[count] = '\0';
            gathered.append(buffer);
        }
        reply = std::move(gathered);
        CloseRequest();
        return kDone;
    } catch (const platform::InternetUnavailable& error) {
        // Not a matter of the network or the server: say what this machine lacks.
        LogPrintA("CHttpClient::Post %s", error.what());
        CloseRequest();
        return kFailed;
    } catch (const platform::InternetError& error) {
        CloseRequest();
        return error.timedOut() ? kTimedOut : kFailed;
    }
}
