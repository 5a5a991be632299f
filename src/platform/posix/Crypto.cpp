// The cryptography backend over libcrypto's own AES and MD5 routines. The codec's algorithms are
// fixed by the store's file format, so nothing here asks OpenSSL's providers for them: a provider
// fetch (configuration, method tables, clean-up at exit) costs a short-lived process more than
// all of its page encryption. These routines take no configuration and cannot be missing; they
// are marked deprecated in OpenSSL 3 but remain part of its interface.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "platform/Crypto.h"

#include <algorithm>

#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/md5.h>

namespace platform {
namespace {

constexpr size_t kBlock = 16;

// Expanded key schedules are wiped before their memory is given back.
struct Schedule {
    AES_KEY key{};
    ~Schedule() { OPENSSL_cleanse(&key, sizeof key); }
};

bool SetKey(CipherDirection direction, const AesKey& key, AES_KEY* schedule) {
    const int bits = static_cast<int>(key.size() * 8);
    return (direction == CipherDirection::Encrypt ? AES_set_encrypt_key(key.data(), bits, schedule)
                                                  : AES_set_decrypt_key(key.data(), bits, schedule)) == 0;
}

}  // namespace

std::optional<Md5Value> Md5(const uint8_t* data, size_t size) {
    Md5Value out{};
    if (MD5(data, size, out.data()) == nullptr) return std::nullopt;
    return out;
}

std::vector<uint8_t> Aes128CbcEncryptPadded(const AesKey& key, const AesIv& iv, const uint8_t* data, size_t size) {
    Schedule schedule;
    if (!SetKey(CipherDirection::Encrypt, key, &schedule.key)) return {};
    // PKCS#7: 1 to 16 bytes, each holding the count; a whole block when the data fills its last.
    const size_t padding = kBlock - size % kBlock;
    std::vector<uint8_t> out(size + padding, static_cast<uint8_t>(padding));
    if (size > 0) std::copy(data, data + size, out.begin());
    AesIv chain = iv;
    AES_cbc_encrypt(out.data(), out.data(), out.size(), &schedule.key, chain.data(), AES_ENCRYPT);
    return out;
}

struct BlockCipher::State {};

BlockCipher::BlockCipher() : state_(std::make_unique<State>()) {}

BlockCipher::~BlockCipher() = default;

bool BlockCipher::valid() const { return true; }

bool BlockCipher::Run(CipherDirection direction, const AesKey& key, const AesIv& iv, uint8_t* data, size_t size) {
    if (size % kBlock != 0) return false;
    Schedule schedule;
    if (!SetKey(direction, key, &schedule.key)) return false;
    AesIv chain = iv;
    AES_cbc_encrypt(data, data, size, &schedule.key, chain.data(),
                    direction == CipherDirection::Encrypt ? AES_ENCRYPT : AES_DECRYPT);
    return true;
}

}  // namespace platform
