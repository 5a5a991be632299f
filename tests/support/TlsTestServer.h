// Test authorities and a TLS server for one connection on 127.0.0.1 (OpenSSL, POSIX sockets),
// for the https tests of the client and of the library. Failing set-ups throw std::runtime_error.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace testsupport {

template <auto Free>
struct OpenSslDeleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using ContextPtr = std::unique_ptr<SSL_CTX, OpenSslDeleter<SSL_CTX_free>>;

// A key and its certificate, issued by `issuer` (self-signed without one).
struct Identity {
    KeyPtr key;
    CertPtr cert;

    static Identity Make(const char* commonName, const char* altNames, const Identity* issuer, bool authority,
                         long validFromSeconds = -60, long validToSeconds = 3600);
    void WritePem(const std::filesystem::path& path) const;
    // The private key, unencrypted, as PEM (for a server that loads its key from a file).
    void WriteKeyPem(const std::filesystem::path& path) const;
};

// A TLS server for one connection on 127.0.0.1, answering "success" to what it reads; with
// `highestVersion` (such as TLS1_2_VERSION) it speaks no later protocol.
class TlsTestServer {
public:
    explicit TlsTestServer(const Identity& identity, int highestVersion = 0);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/docshift/actionid"; }

    // Waits until the one connection was served (or 10 s passed without any).
    void Finish();

    int connections = 0;
    bool handshakeCompleted = false;
    std::string received;

private:
    void ServeOne();

    ContextPtr context_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace testsupport
