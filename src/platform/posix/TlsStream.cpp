#include "platform/posix/TlsStream.h"

#include <boost/asio/ssl/stream.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/posix/HostLookup.h"

namespace platform {

namespace asio = boost::asio;
using boost::system::error_code;

void StartTls(BeastChannel& channel, std::optional<asio::ssl::context>& context, const BeastTarget& target,
              BeastClock::time_point phaseEnd) {
    context.emplace(asio::ssl::context::tls_client);
    error_code ec;
    context->set_default_verify_paths(ec);  // the system's trust store, or SSL_CERT_FILE / SSL_CERT_DIR
    if (ec) throw InternetError("cannot load the trusted certificates: " + ec.message(), false);
    context->set_verify_mode(asio::ssl::verify_peer);
    auto& tls = channel.MakeTls(*context);

    SSL* ssl = tls.native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool ip = IsIpAddress(target.host);
    const int named = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str())
                         : X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), target.host.size());
    if (named != 1) throw InternetError("cannot set the expected server name", false);
    if (!ip && SSL_set_tlsext_host_name(ssl, target.host.c_str()) != 1)
        throw InternetError("cannot set the server name indication", false);

    ec = channel.Await([&](auto done) { tls.async_handshake(asio::ssl::stream_base::client, done); }, phaseEnd);
    if (ec) throw InternetError("the TLS handshake failed: " + ec.message(), false);
}

}  // namespace platform
