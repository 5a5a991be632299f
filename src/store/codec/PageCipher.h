// AES-128-CBC over page regions through OpenSSL EVP: the cipher is fetched once per process and
// each PageCipher keeps its own reusable contexts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "store/codec/CodecKey.h"

struct evp_cipher_ctx_st;

namespace codec {

enum class CipherDirection { Encrypt, Decrypt };

class PageCipher {
public:
    PageCipher();
    ~PageCipher();
    PageCipher(const PageCipher&) = delete;
    PageCipher& operator=(const PageCipher&) = delete;

    // False when libcrypto could not provide AES-128-CBC or a context.
    bool valid() const;

    // One CBC run: transforms `size` bytes (a multiple of 16) in place, starting a new chain
    // from `iv`, without padding. False on any libcrypto failure (the data is then undefined).
    bool Run(CipherDirection direction, const CodecKey& key, const PageIv& iv, uint8_t* data, size_t size);

private:
    struct CtxDeleter {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> encrypt_;
    std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> decrypt_;
    bool encryptReady_ = false;
    bool decryptReady_ = false;
};

}  // namespace codec
