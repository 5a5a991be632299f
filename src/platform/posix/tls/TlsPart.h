// The boundary between the program and its TLS part, tallybook-tls.so: a small shared object
// that holds every use of OpenSSL, loaded only when a request uses https. A run over http thus
// never loads libssl or libcrypto. The boundary is plain C (no C++ object, exception or
// allocation crosses it), so the program and the part may each carry their own C++ runtime.
//
// The part drives TLS over a connected non-blocking socket that the program owns. Each call
// returns one of the TallybookTls* results; on TallybookTlsFailed it has written a one-line
// reason (NUL-terminated, cut to `reasonSize`) into `reason`. A WantRead or WantWrite result
// asks the caller to wait until the socket is readable or writable and to repeat the same call.
#pragma once

#include <stddef.h>

extern "C" {

enum TallybookTlsResult {
    TallybookTlsDone = 0,
    TallybookTlsWantRead = 1,
    TallybookTlsWantWrite = 2,
    TallybookTlsClosed = 3,  // the peer ended the stream (with or without a TLS closure)
    TallybookTlsFailed = 4,
};

struct TallybookTls;  // one TLS connection; owned by the caller from open to close

struct TallybookTlsFunctions {
    unsigned version;  // kTallybookTlsVersion of the part's build
    // A client connection over `socket` that checks the server's certificate against the
    // system's trust store (or SSL_CERT_FILE / SSL_CERT_DIR) and its name against `host` (a
    // name or an IP address, without brackets), under the system's OpenSSL configuration.
    // Null on failure, with the reason written.
    TallybookTls* (*open)(int socket, const char* host, char* reason, size_t reasonSize);
    int (*handshake)(TallybookTls* tls, char* reason, size_t reasonSize);
    // Reads up to `size` bytes (at least one on TallybookTlsDone); `*done` gets the count.
    int (*read)(TallybookTls* tls, void* data, size_t size, size_t* done, char* reason, size_t reasonSize);
    // Writes up to `size` bytes (at least one on TallybookTlsDone); `*done` gets the count.
    int (*write)(TallybookTls* tls, const void* data, size_t size, size_t* done, char* reason, size_t reasonSize);
    // Releases the connection (the socket stays open and the caller's).
    void (*close)(TallybookTls* tls);
};

// The part's one exported symbol.
const TallybookTlsFunctions* tallybook_tls_functions(void);

}  // extern "C"

inline constexpr unsigned kTallybookTlsVersion = 1;
inline constexpr const char* kTallybookTlsEntry = "tallybook_tls_functions";
