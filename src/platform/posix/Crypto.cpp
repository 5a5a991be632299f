// The cryptography backend over OpenSSL's libcrypto (EVP), so that the system's OpenSSL
// configuration decides which algorithms can be had. Algorithms are fetched once per process: a
// fetch costs a provider lookup in OpenSSL 3.
#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

namespace platform {
namespace {

struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Initialises libcrypto without registering every cipher and digest under its legacy name (for
// EVP_get_cipherbyname and the like, which nothing here uses): that registration costs a
// short-lived process more than all of its page encryption. The configuration is still read.
void InitialiseLibrary() {
    static const bool initialised [[maybe_unused]] =
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS, nullptr) == 1;
}

const EVP_MD* FetchedMd5() {
    InitialiseLibrary();
    static const std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "MD5", nullptr));
    return md.get();
}

const EVP_CIPHER* FetchedAes128Cbc() {
    InitialiseLibrary();
    static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    return cipher.get();
}

// A digest context per thread, so that digests after the first allocate nothing.
EVP_MD_CTX* ThreadDigestContext() {
    thread_local const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    return ctx.get();
}

}  // namespace

std::optional<Md5Value> Md5(const uint8_t* data, size_t size) {
    const EVP_MD* md = FetchedMd5();
    EVP_MD_CTX* ctx = ThreadDigestContext();
    if (!md || !ctx) return std::nullopt;
    Md5Value out{};
    unsigned int length = 0;
    if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, data, size) != 1 ||
        EVP_DigestFinal_ex(ctx, out.data(), &length) != 1 || length != out.size())
        return std::nullopt;
    return out;
}

std::vector<uint8_t> Aes128CbcEncryptPadded(const AesKey& key, const AesIv& iv, const uint8_t* data, size_t size) {
    const EVP_CIPHER* cipher = FetchedAes128Cbc();
    if (!cipher || size > static_cast<size_t>(INT_MAX) - key.size()) return {};
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Padding is on by default: PKCS#7, a whole block when the data fills its last block.
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), iv.data(), nullptr) != 1) return {};
    std::vector<uint8_t> out(size + key.size());
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &written, data, static_cast<int>(size)) != 1) return {};
    int last = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &last) != 1) return {};
    out.resize(static_cast<size_t>(written) + static_cast<size_t>(last));
    return out;
}

struct BlockCipher::State {
    CipherCtx encrypt{EVP_CIPHER_CTX_new()};
    CipherCtx decrypt{EVP_CIPHER_CTX_new()};
    bool encryptReady = false;
    bool decryptReady = false;
};

BlockCipher::BlockCipher() : state_(std::make_unique<State>()) {}

BlockCipher::~BlockCipher() = default;

bool BlockCipher::valid() const { return state_->encrypt && state_->decrypt && FetchedAes128Cbc() != nullptr; }

bool BlockCipher::Run(CipherDirection direction, const AesKey& key, const AesIv& iv, uint8_t* data, size_t size) {
    if (!valid() || size % 16 != 0 || size > static_cast<size_t>(INT_MAX)) return false;
    const bool encrypting = direction == CipherDirection::Encrypt;
    EVP_CIPHER_CTX* ctx = encrypting ? state_->encrypt.get() : state_->decrypt.get();
    bool& ready = encrypting ? state_->encryptReady : state_->decryptReady;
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

}  // namespace platform
