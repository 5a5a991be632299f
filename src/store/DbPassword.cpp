#include "store/DbPassword.h"

#include <climits>
#include <memory>

#include <openssl/evp.h>

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

std::vector<unsigned char> AesCbcEncrypt(const AesBlock& key, const AesBlock& iv, const std::string& data) {
    if (data.size() > static_cast<std::size_t>(INT_MAX) - key.size()) return {};
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context) return {};
    // The context works on its own copy of the vector, so `iv` stays as it is.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) return {};
    // Padding is on by default: PKCS#7, a whole block when the data fills its last block.
    std::vector<unsigned char> out(data.size() + key.size());
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1)
        return {};
    int last = 0;
    if (EVP_EncryptFinal_ex(context.get(), out.data() + written, &last) != 1) return {};
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
    return out;
}

std::vector<unsigned char> DerivePassword(const std::string& seed, const AesBlock& key, const AesBlock& iv) {
    return AesCbcEncrypt(key, iv, seed);
}
