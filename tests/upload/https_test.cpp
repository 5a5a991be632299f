// CHttpClient over https checks the server certificate: a server on 127.0.0.1 with a
// self-signed certificate never sees the request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "upload/CHttpClient.h"
#include "upload/UploadFixture.h"

namespace {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using ContextPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;

// A TLS server for one connection, with a freshly made self-signed certificate for 127.0.0.1.
class SelfSignedTlsServer {
public:
    SelfSignedTlsServer() {
        key_.reset(EVP_EC_gen("P-256"));
        cert_.reset(X509_new());
        if (!key_ || !cert_) throw std::runtime_error("cannot make a key");
        X509* cert = cert_.get();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key_.get());
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_EXTENSION* altName = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(cert, altName, -1);
        X509_EXTENSION_free(altName);
        if (X509_sign(cert, key_.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign");

        context_.reset(SSL_CTX_new(TLS_server_method()));
        if (!context_ || SSL_CTX_use_certificate(context_.get(), cert) != 1 ||
            SSL_CTX_use_PrivateKey(context_.get(), key_.get()) != 1)
            throw std::runtime_error("cannot set up TLS");

        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { ServeOne(); });
    }

    ~SelfSignedTlsServer() {
        Finish();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

    // Waits until the one connection was served (or 10 s passed without any).
    void Finish() {
        if (thread_.joinable()) thread_.join();
    }

    int connections = 0;
    bool handshakeCompleted = false;
    std::string received;

private:
    void ServeOne() {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 10000) != 1) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ++connections;
        SslPtr ssl(SSL_new(context_.get()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) == 1) {
            handshakeCompleted = true;
            char buffer[4096];
            const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (n > 0) received.assign(buffer, static_cast<std::size_t>(n));
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nsuccess";
            SSL_write(ssl.get(), answer, sizeof answer - 1);
            SSL_shutdown(ssl.get());
        }
        ssl.reset();
        ::close(fd);
    }

    KeyPtr key_;
    CertPtr cert_;
    ContextPtr context_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(UploadTest, HttpsRefusesAServerWhoseCertificateIsNotTrusted) {
    SelfSignedTlsServer tls;
    WriteSettings("https://127.0.0.1:" + std::to_string(tls.port()) + "/docshift/actionid");
    CHttpClient client;
    std::string reply = "left over";

    EXPECT_EQ(client.Post("[\"x\"]\n", reply, 5000, 3), CHttpClient::kFailed);
    tls.Finish();

    EXPECT_EQ(reply, "");
    EXPECT_EQ(tls.connections, 1);
    EXPECT_FALSE(tls.handshakeCompleted);
    EXPECT_EQ(tls.received, "");
}

}  // namespace
