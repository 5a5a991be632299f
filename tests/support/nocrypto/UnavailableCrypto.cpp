// The cryptography interface of a system that cannot provide MD5 or AES: every digest and every
// cipher answers failure. Linked in place of the platform's own cryptography (an object file
// wins over the archive member that would define the same functions), it shows what the codec
// and the program do when the system's cryptography cannot be had.
#include "platform/Crypto.h"

namespace platform {

std::optional<Md5Value> Md5(const uint8_t*, size_t) { return std::nullopt; }

std::vector<uint8_t> Aes128CbcEncryptPadded(const AesKey&, const AesIv&, const uint8_t*, size_t) { return {}; }

struct BlockCipher::State {};

BlockCipher::BlockCipher() : state_(std::make_unique<State>()) {}

BlockCipher::~BlockCipher() = default;

bool BlockCipher::valid() const { return false; }

bool BlockCipher::Run(CipherDirection, const AesKey&, const AesIv&, uint8_t*, size_t) { return false; }

}  // namespace platform
