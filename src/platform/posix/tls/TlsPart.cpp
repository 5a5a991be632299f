// tallybook-tls.so: TLS client connections over OpenSSL's libssl, for the program's https requests.
// OpenSSL starts here with its defaults, so the system's configuration (its TLS policy included)
// applies; certificates are checked against the default trust store, and the server's name against
// the host the request names. The trust store's folder of certificates under hashed names is asked
// first, and the bundle file is read only for an issuer the folder does not have, so that a
// handshake reads one or two small files instead of the whole bundle. Written against the C library
// only: the part needs no C++ runtime of its own.
#include "platform/posix/tls/TlsPart.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

struct TallybookTls {
    SSL_CTX* context;
    BIO_METHOD* sender;         // outlives every BIO made with it
    X509_LOOKUP_METHOD* later;  // the bundle read on demand; outlives the context
    SSL* ssl;
};

namespace {

// The sending side of the connection: OpenSSL's socket BIO writes with write(2), which raises
// SIGPIPE in the whole process once the server has closed; this one sends with MSG_NOSIGNAL, so
// a closed connection is an error of the request and nothing more.
int SendSome(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t sent = send(static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data,
                              static_cast<size_t>(size), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

long SenderControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int SenderCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// A method for BIOs that send without raising SIGPIPE; null when OpenSSL cannot make one.
BIO_METHOD* NewSenderMethod() {
    BIO_METHOD* method = BIO_meth_new(BIO_TYPE_SOURCE_SINK, "tallybook send");
    if (method != nullptr &&
        (BIO_meth_set_write(method, SendSome) != 1 || BIO_meth_set_ctrl(method, SenderControl) != 1 ||
         BIO_meth_set_create(method, SenderCreate) != 1)) {
        BIO_meth_free(method);
        method = nullptr;
    }
    return method;
}

// The bundle file of the default trust store (SSL_CERT_FILE, or OpenSSL's built-in path), read
// whole into the store the first time an issuer is asked of it; it answers from the store then.
int LaterBundleBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
    if (X509_LOOKUP_get_method_data(lookup) == nullptr) {
        X509_LOOKUP_set_method_data(lookup, lookup);  // read once, whatever the outcome
        const char* file = secure_getenv(X509_get_default_cert_file_env());
        if (file == nullptr) file = X509_get_default_cert_file();
        X509_load_cert_crl_file(lookup, file, X509_FILETYPE_PEM);
        ERR_clear_error();  // a missing bundle is no failure, as in the default set-up
    }
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (store == nullptr || X509_STORE_lock(store) != 1) return 0;
    // X509_OBJECT_set1_* take a reference and the caller takes another one for what it gets
    // back: the first is given back here.
    int found = 0;
    X509_OBJECT* object = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
    if (object != nullptr && type == X509_LU_X509) {
        X509* cert = X509_OBJECT_get0_X509(object);
        found = X509_OBJECT_set1_X509(ret, cert);
        if (found) X509_free(cert);
    } else if (object != nullptr && type == X509_LU_CRL) {
        X509_CRL* crl = X509_OBJECT_get0_X509_CRL(object);
        found = X509_OBJECT_set1_X509_CRL(ret, crl);
        if (found) X509_CRL_free(crl);
    }
    X509_STORE_unlock(store);
    return found;
}

// The default trust locations that SSL_CTX_set_default_verify_paths gives (SSL_CERT_DIR,
// SSL_CERT_FILE and SSL_CERT_URI honoured), with the folder asked before the file and the file
// read only when asked. False when a lookup cannot be made.
bool UseDefaultTrust(TallybookTls* tls) {
    X509_STORE* store = SSL_CTX_get_cert_store(tls->context);
    X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (folder == nullptr) return false;
    X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
    tls->later = X509_LOOKUP_meth_new("tallybook bundle on demand");
    if (tls->later == nullptr || X509_LOOKUP_meth_set_get_by_subject(tls->later, LaterBundleBySubject) != 1 ||
        X509_STORE_add_lookup(store, tls->later) == nullptr)
        return false;
    X509_LOOKUP* uri = X509_STORE_add_lookup(store, X509_LOOKUP_store());
    if (uri == nullptr) return false;
    X509_LOOKUP_add_store(uri, nullptr);
    ERR_clear_error();  // a missing folder or store is no failure, as in the default set-up
    return true;
}

void Release(TallybookTls* tls) {
    if (tls == nullptr) return;
    SSL_free(tls->ssl);
    SSL_CTX_free(tls->context);
    BIO_meth_free(tls->sender);
    X509_LOOKUP_meth_free(tls->later);
    free(tls);
}

// "what: OpenSSL's first queued error", or the certificate check's own words when it failed.
void Explain(TallybookTls* tls, const char* what, char* reason, size_t reasonSize) {
    const unsigned long error = ERR_peek_error();
    const bool verifyFailed = tls != nullptr && tls->ssl != nullptr && ERR_GET_LIB(error) == ERR_LIB_SSL &&
                              ERR_GET_REASON(error) == SSL_R_CERTIFICATE_VERIFY_FAILED;
    if (verifyFailed) {
        snprintf(reason, reasonSize, "%s: certificate verify failed (%s)", what,
                 X509_verify_cert_error_string(SSL_get_verify_result(tls->ssl)));
    } else if (error != 0) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        snprintf(reason, reasonSize, "%s: %s", what, text);
    } else {
        snprintf(reason, reasonSize, "%s", what);
    }
    ERR_clear_error();
}

// What a failed SSL_* call on `tls` means for the caller.
int Outcome(TallybookTls* tls, int status, const char* what, char* reason, size_t reasonSize) {
    switch (SSL_get_error(tls->ssl, status)) {
        case SSL_ERROR_WANT_READ: return TallybookTlsWantRead;
        case SSL_ERROR_WANT_WRITE: return TallybookTlsWantWrite;
        case SSL_ERROR_ZERO_RETURN: ERR_clear_error(); return TallybookTlsClosed;
        case SSL_ERROR_SSL:
            // The peer closed the connection without a TLS closure: the stream ends here too.
            if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return TallybookTlsClosed;
            }
            break;
        case SSL_ERROR_SYSCALL:
            if (ERR_peek_error() == 0) {  // the socket itself failed
                snprintf(reason, reasonSize, "%s: %s", what, errno != 0 ? strerror(errno) : "the connection closed");
                return TallybookTlsFailed;
            }
            break;
        default: break;
    }
    Explain(tls, what, reason, reasonSize);
    return TallybookTlsFailed;
}

TallybookTls* Open(int socket, const char* host, char* reason, size_t reasonSize) {
    ERR_clear_error();
    TallybookTls* tls = static_cast<TallybookTls*>(calloc(1, sizeof(TallybookTls)));
    if (tls == nullptr) {
        snprintf(reason, reasonSize, "out of memory");
        return nullptr;
    }
    tls->context = SSL_CTX_new(TLS_client_method());
    if (tls->context == nullptr) {
        Explain(tls, "cannot start TLS", reason, reasonSize);
        Release(tls);
        return nullptr;
    }
    if (!UseDefaultTrust(tls)) {
        Explain(tls, "cannot load the trusted certificates", reason, reasonSize);
        Release(tls);
        return nullptr;
    }
    SSL_CTX_set_verify(tls->context, SSL_VERIFY_PEER, nullptr);
    tls->ssl = SSL_new(tls->context);
    tls->sender = NewSenderMethod();
    BIO* sender = tls->ssl != nullptr && tls->sender != nullptr ? BIO_new(tls->sender) : nullptr;
    if (sender != nullptr) BIO_set_data(sender, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
    if (sender == nullptr || SSL_set_rfd(tls->ssl, socket) != 1) {
        BIO_free(sender);
        Explain(tls, "cannot start TLS", reason, reasonSize);
        Release(tls);
        return nullptr;
    }
    SSL_set0_wbio(tls->ssl, sender);  // the connection owns it from here
    X509_VERIFY_PARAM* param = SSL_get0_param(tls->ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An IP address is checked against the certificate's addresses and sent without SNI.
    const bool ip = X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1;
    if (!ip) {
        ERR_clear_error();
        if (X509_VERIFY_PARAM_set1_host(param, host, 0) != 1) {
            Explain(tls, "cannot set the expected server name", reason, reasonSize);
            Release(tls);
            return nullptr;
        }
        if (SSL_set_tlsext_host_name(tls->ssl, host) != 1) {
            Explain(tls, "cannot set the server name indication", reason, reasonSize);
            Release(tls);
            return nullptr;
        }
    }
    SSL_set_connect_state(tls->ssl);
    return tls;
}

int Handshake(TallybookTls* tls, char* reason, size_t reasonSize) {
    ERR_clear_error();
    const int status = SSL_do_handshake(tls->ssl);
    if (status == 1) return TallybookTlsDone;
    const int outcome = Outcome(tls, status, "the TLS handshake failed", reason, reasonSize);
    if (outcome != TallybookTlsClosed) return outcome;
    snprintf(reason, reasonSize, "the TLS handshake failed: the server closed the connection");
    return TallybookTlsFailed;
}

int Read(TallybookTls* tls, void* data, size_t size, size_t* done, char* reason, size_t reasonSize) {
    ERR_clear_error();
    *done = 0;
    const int status = SSL_read_ex(tls->ssl, data, size, done);
    return status == 1 ? TallybookTlsDone : Outcome(tls, status, "cannot read over TLS", reason, reasonSize);
}

int Write(TallybookTls* tls, const void* data, size_t size, size_t* done, char* reason, size_t reasonSize) {
    ERR_clear_error();
    *done = 0;
    const int status = SSL_write_ex(tls->ssl, data, size, done);
    return status == 1 ? TallybookTlsDone : Outcome(tls, status, "cannot write over TLS", reason, reasonSize);
}

const TallybookTlsFunctions kFunctions = {kTallybookTlsVersion, Open, Handshake, Read, Write, Release};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TallybookTlsFunctions* tallybook_tls_functions(void) {
    return &kFunctions;
}
