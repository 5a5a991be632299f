#include "store/codec/PageCipher.h"

#include <openssl/evp.h>

#include <climits>

namespace codec {
namespace {

struct CipherDeleter {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

// Fetching an algorithm costs a provider lookup in OpenSSL 3, so it is done once.
const EVP_CIPHER* FetchedAes128Cbc() {
    static const std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    return cipher.get();
}

}  // namespace

void PageCipher::CtxDeleter::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }

PageCipher::PageCipher() : encrypt_(EVP_CIPHER_CTX_new()), decrypt_(EVP_CIPHER_CTX_new()) {}

PageCipher::~PageCipher() = default;

bool PageCipher::valid() const { return encrypt_ && decrypt_ && FetchedAes128Cbc() != nullptr; }

bool PageCipher::Run(CipherDirection direction, const CodecKey& key, const PageIv& iv, uint8_t* data, size_t size) {
    if (!valid() || size % 16 != 0 || size > static_cast<size_t>(INT_MAX)) return false;
    const bool encrypting = direction == CipherDirection::Encrypt;
    EVP_CIPHER_CTX* ctx = encrypting ? encrypt_.get() : decrypt_.get();
    bool& ready = encrypting ? encryptReady_ : decryptReady_;
    // The first set-up binds the cipher to the context; later ones only change key and IV.
    const EVP_CIPHER* cipher = ready ? nullptr : FetchedAes128Cbc();
    if (EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.data(), encrypting ? 1 : 0, nullptr) != 1) {
        ready = false;
        return false;
    }
    if (!ready) {
        // Whole blocks only: without this a decrypting context would hold back the last block.
        if (EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) return false;
        ready = true;
    }
    int produced = 0;
    if (EVP_CipherUpdate(ctx, data, &produced, data, static_cast<int>(size)) != 1) return false;
    return produced == static_cast<int>(size);
}

}  // namespace codec
