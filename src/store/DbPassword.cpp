/*
 * Encrypts a seed under a caller-given key and IV; the same three inputs give the same bytes, so
 * the password can be derived afresh for each open.
 */
#include "store/DbPassword.h"

#include "platform/Crypto.h"

std::vector<unsigned char> AesCbcEncrypt(const AesBlock& key, const AesBlock& iv, const std::string& data) {
    return platform::Aes128CbcEncryptPadded(key, iv, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

std::vector<unsigned char> DerivePassword(const std::string& seed, const AesBlock& key, const AesBlock& iv) {
    return AesCbcEncrypt(key, iv, seed);
}
