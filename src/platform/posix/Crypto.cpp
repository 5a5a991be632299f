// The cryptography backend over OpenSSL's libcrypto, through its plain AES and MD5 functions.
// They need no algorithm provider: in OpenSSL 3 the first fetch of an EVP algorithm sets up the
// providers and the configuration, which costs a short-lived process more than all of its
// page encryption. OpenSSL marks these functions deprecated; they remain part of its API.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/Crypto.h"

#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/md5.h>

#include <cstring>

namespace platform {
namespace {

constexpr size_t kBlock = 16;

// An AES key schedule, kept for the key it was made from and wiped when dropped.
struct KeySchedule {
    AES_KEY schedule{};
    AesKey key{};
    bool ready = false;

    ~KeySchedule() { OPENSSL_cleanse(&schedule, sizeof schedule); }

    // Makes the schedule for `key` unless it already holds it. False when OpenSSL refuses.
    bool Use(const AesKey& wanted, bool encrypting) {
        if (ready && key == wanted) return true;
        ready = false;
        const int made = encrypting ? AES_set_encrypt_key(wanted.data(), 128, &schedule)
                                    : AES_set_decrypt_key(wanted.data(), 128, &schedule);
        if (made != 0) return false;
        key = wanted;
        ready = true;
        return true;
    }
};

}  // namespace

std::optional<Md5Value> Md5(const uint8_t* data, size_t size) {
    Md5Value out{};
    if (MD5(data, size, out.data()) == nullptr) return std::nullopt;
    return out;
}

std::vector<uint8_t> Aes128CbcEncryptPadded(const AesKey& key, const AesIv& iv, const uint8_t* data, size_t size) {
    // PKCS#7: 1 to 16 bytes of the pad count, a whole block when the data fills its last block.
    const size_t pad = kBlock - size % kBlock;
    std::vector<uint8_t> out(size + pad, static_cast<uint8_t>(pad));
    if (size != 0) std::memcpy(out.data(), data, size);
    KeySchedule schedule;
    if (!schedule.Use(key, true)) return {};
    AesIv chain = iv;  // AES_cbc_encrypt advances the vector it is given
    AES_cbc_encrypt(out.data(), out.data(), out.size(), &schedule.schedule, chain.data(), AES_ENCRYPT);
    return out;
}

struct BlockCipher::State {
    KeySchedule encrypt;
    KeySchedule decrypt;
};

BlockCipher::BlockCipher() : state_(std::make_unique<State>()) {}

BlockCipher::~BlockCipher() = default;

bool BlockCipher::valid() const { return state_ != nullptr; }

bool BlockCipher::Run(CipherDirection direction, const AesKey& key, const AesIv& iv, uint8_t* data, size_t size) {
    if (!valid() || size % kBlock != 0) return false;
    const bool encrypting = direction == CipherDirection::Encrypt;
    KeySchedule& schedule = encrypting ? state_->encrypt : state_->decrypt;
    if (!schedule.Use(key, encrypting)) return false;
    if (size == 0) return true;
    AesIv chain = iv;
    AES_cbc_encrypt(data, data, size, &schedule.schedule, chain.data(), encrypting ? AES_ENCRYPT : AES_DECRYPT);
    OPENSSL_cleanse(chain.data(), chain.size());
    return true;
}

}  // namespace platform
