/*
 * Makes certificates in memory and serves a single TLS connection with one of them on a background
 * thread. An authority made by Identity::Make can issue a server identity, which the server's
 * constructor loads into its context before it binds a port and starts the thread. The thread
 * writes the public result fields without a lock, so a test must call Finish, which joins the
 * thread, before it reads them.
 */
#include "support/TlsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace testsupport {
namespace {

using SslPtr = std::unique_ptr<SSL, OpenSslDeleter<SSL_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) throw std::runtime_error("cannot make an extension");
    // X509_add_ext stores a copy, so the extension made here is still freed below. Position -1
    // appends.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

}  // namespace

Identity Identity::Make(const char* commonName, const char* altNames, const Identity* issuer, bool authority,
                        long validFromSeconds, long validToSeconds) {
    Identity made;
    made.key.reset(EVP_EC_gen("P-256"));
    made.cert.reset(X509_new());
    if (!made.key || !made.cert) throw std::runtime_error("cannot make a key");
    X509* cert = made.cert.get();
    // Shared by all calls, so certificates from the same issuer differ in serial number.
    static std::atomic<long> serial{1};
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Both limits are offsets in seconds from now. The defaults run from a minute ago to an hour
    // ahead; -7200 and -3600 give a certificate that expired an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(cert), validFromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert), validToSeconds);
    X509_set_pubkey(cert, made.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Without an issuer the certificate names itself as issuer, and below it is signed with its
    // own key.
    X509* issuerCert = issuer ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
    if (authority) {
        AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, issuerCert, NID_basic_constraints, "CA:FALSE");
        AddExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
    }
    // The text uses OpenSSL's syntax, such as "DNS:localhost". A client that checks the host of
    // Url() needs an "IP:" entry, since that host is an address.
    if (altNames) AddExtension(cert, issuerCert, NID_subject_alt_name, altNames);
    // Signing comes last because the signature covers every field and extension set above.
    if (X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign");
    return made;
}

void Identity::WritePem(const std::filesystem::path& path) const {
    BioPtr out(BIO_new_file(path.string().c_str(), "w"));
    if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) throw std::runtime_error("cannot write PEM");
}

void Identity::WriteKeyPem(const std::filesystem::path& path) const {
    BioPtr out(BIO_new_file(path.string().c_str(), "w"));
    if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write PEM");
}

TlsTestServer::TlsTestServer(const Identity& identity, int highestVersion) {
    context_.reset(SSL_CTX_new(TLS_server_method()));
    // The context takes its own references to certificate and key, so the identity may go away
    // after construction. The certificate is loaded first, and loading the key then fails when the
    // two do not match.
    if (!context_ || SSL_CTX_use_certificate(context_.get(), identity.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context_.get(), identity.key.get()) != 1 ||
        (highestVersion != 0 && SSL_CTX_set_max_proto_version(context_.get(), highestVersion) != 1))
        throw std::runtime_error("cannot set up TLS");

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is 0, so the system picks a free one and getsockname reads it back.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, when the context and the listener that ServeOne uses are ready.
    thread_ = std::thread([this] { ServeOne(); });
}

TlsTestServer::~TlsTestServer() {
    // The thread may still be polling the listener, so it is joined before the descriptor is
    // closed.
    Finish();
    ::close(listener_);
}

void TlsTestServer::Finish() {
    if (thread_.joinable()) thread_.join();
}

void TlsTestServer::ServeOne() {
    pollfd wait{listener_, POLLIN, 0};
    // Waits at most 10 s for a client. The listener does not block, so accept4 returns even if the
    // client has gone since.
    if (::poll(&wait, 1, 10000) != 1) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // A client that stalls mid-handshake or mid-request cannot hold the thread (and Finish).
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Counted before the handshake: a client that rejects the certificate leaves connections at 1
    // and handshakeCompleted false.
    ++connections;
    SslPtr ssl(SSL_new(context_.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) == 1) {
        handshakeCompleted = true;
        char buffer[4096];
        // One read only: received holds what this call returns, at most 4096 bytes.
        const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (n > 0) received.assign(buffer, static_cast<std::size_t>(n));
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nsuccess";
        SSL_write(ssl.get(), answer, sizeof answer - 1);
        SSL_shutdown(ssl.get());
    }
    // SSL_set_fd leaves closing the descriptor to the caller, so the session is freed first and
    // the socket closed after it.
    ssl.reset();
    ::close(fd);
}

}  // namespace testsupport
