// The cryptography backend over Nettle's AES-128 and MD5. The codec's algorithms are fixed by the
// store's file format, so nothing here needs a provider, a configuration or a start-up step:
// Nettle loads in a fraction of libcrypto's time, picks its AES-NI code when the processor has
// it, and none of these routines can fail once called with sound sizes.
#include "platform/Crypto.h"

#include <algorithm>
#include <cerrno>

#include <sys/random.h>

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>

#include "platform/Wipe.h"

namespace platform {
namespace {

constexpr size_t kBlock = AES_BLOCK_SIZE;

// An expanded key schedule, wiped before its memory is given back.
struct Schedule {
    aes128_ctx key{};
    ~Schedule() { WipeBytes(&key, sizeof key); }
};

// Nettle's CBC decryption takes the block function in its generic form.
void DecryptBlocks(const void* schedule, size_t size, uint8_t* out, const uint8_t* in) {
    aes128_decrypt(static_cast<const aes128_ctx*>(schedule), size, out, in);
}

}  // namespace

std::optional<Md5Value> Md5(const uint8_t* data, size_t size) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, size, data);
    Md5Value out{};
    md5_digest(&context, out.size(), out.data());
    return out;
}

std::vector<uint8_t> Aes128CbcEncryptPadded(const AesKey& key, const AesIv& iv, const uint8_t* data, size_t size) {
    Schedule schedule;
    aes128_set_encrypt_key(&schedule.key, key.data());
    // PKCS#7: 1 to 16 bytes, each holding the count; a whole block when the data fills its last.
    const size_t padding = kBlock - size % kBlock;
    std::vector<uint8_t> out(size + padding, static_cast<uint8_t>(padding));
    if (size > 0) std::copy(data, data + size, out.begin());
    AesIv chain = iv;
    cbc_aes128_encrypt(&schedule.key, chain.data(), out.size(), out.data(), out.data());
    return out;
}

struct BlockCipher::State {};

BlockCipher::BlockCipher() : state_(std::make_unique<State>()) {}

BlockCipher::~BlockCipher() = default;

bool BlockCipher::valid() const { return true; }

bool BlockCipher::Run(CipherDirection direction, const AesKey& key, const AesIv& iv, uint8_t* data, size_t size) {
    if (size % kBlock != 0) return false;
    Schedule schedule;
    AesIv chain = iv;
    if (direction == CipherDirection::Encrypt) {
        aes128_set_encrypt_key(&schedule.key, key.data());
        cbc_aes128_encrypt(&schedule.key, chain.data(), size, data, data);
    } else {
        aes128_set_decrypt_key(&schedule.key, key.data());
        // In place: Nettle keeps the cipher blocks it still needs as the chain.
        cbc_decrypt(&schedule.key, DecryptBlocks, kBlock, chain.data(), size, data, data);
    }
    return true;
}

bool FillRandom(uint8_t* data, size_t size) {
    // getrandom() blocks only until the kernel's pool is first seeded, and a call of up to 256
    // bytes is never cut short; longer requests and signals are handled by looping.
    size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(data + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace platform
