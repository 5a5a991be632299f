/*
 * Builds the proxy credentials and carries out the CONNECT exchange on a connected channel. The
 * request is written in full before the answer is parsed from the channel's own buffer, which is
 * refilled only when the parser needs more. On a normal return that buffer is empty, so whatever
 * is read next came through the tunnel.
 */
#include "platform/posix/ProxyTunnel.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>

#include <nettle/base64.h>

namespace platform::posix {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr std::uint32_t kHeaderLimit = 32 * 1024;

std::string Base64(const std::string& text) {
    // The raw length includes the padding but no terminating null: 5 bytes give 8 characters.
    std::string out(BASE64_ENCODE_RAW_LENGTH(text.size()), '\0');
    base64_encode_raw(out.data(), text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    return out;
}

}  // namespace

std::string ProxyAuthorization(const ProxyServer& proxy) {
    // Tests whether a user is set, not whether it is empty: an empty user name still yields a
    // header value.
    if (!proxy.user) return {};
    return "Basic " + Base64(*proxy.user + ":" + proxy.password);
}

void OpenTunnel(BeastChannel& channel, const ProxyServer& proxy, const BeastTarget& target,
                const std::string& userAgent, BeastClock::time_point phaseEnd) {
    const std::string authority = target.Authority();
    const std::string authorization = ProxyAuthorization(proxy);
    http::request<http::empty_body> connect(http::verb::connect, authority, 11);
    connect.set(http::field::host, authority);
    connect.set(http::field::user_agent, userAgent);
    if (!authorization.empty()) connect.set(http::field::proxy_authorization, authorization);
    http::serializer<true, http::empty_body> serializer(connect);
    while (!serializer.is_done()) channel.WriteSome(serializer, "the tunnel request to the proxy");

    boost::beast::flat_buffer& buffer = channel.buffer();
    std::optional<http::response_parser<http::empty_body>> answer;
    do {
        // A parser takes one message only, so each interim answer is followed by a fresh one, with
        // its own header limit.
        answer.emplace();
        answer->skip(true);  // a reply to CONNECT has no body
        answer->header_limit(kHeaderLimit);
        while (!answer->is_header_done()) {
            error_code ec;
            // Buffered bytes go first: the final answer may have arrived together with an interim
            // one, and reading again could wait for data that never comes.
            if (buffer.size() != 0) {
                const std::size_t used = answer->put(buffer.data(), ec);
                buffer.consume(used);
                // need_more only means the header is incomplete, so control goes on to the read
                // below. A header over the limit also ends here.
                if (ec && ec != http::error::need_more) throw InternetError("the proxy's answer is not HTTP", false);
                if (!ec && used != 0) continue;
            }
            if (!channel.ReadSome(phaseEnd)) throw InternetError("the proxy closed the connection", false);
        }
    } while (IsInterimStatus(answer->get().result_int()));
    if (answer->get().result_int() / 100 != 2)
        throw InternetError("the proxy refused the tunnel with status " + std::to_string(answer->get().result_int()),
                            false);
    // The parser stops at the end of the header, so anything left lies behind the answer.
    if (buffer.size() != 0) throw InternetError("the proxy sent data before the tunnel was used", false);
}

}  // namespace platform::posix
