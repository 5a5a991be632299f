// The database password: a seed text encrypted with AES-128-CBC (PKCS#7 padding).
#pragma once

#include <array>
#include <string>
#include <vector>

using AesBlock = std::array<unsigned char, 16>;

// AES-128-CBC of `data` padded in the PKCS#7 manner (1 to 16 bytes appended), under `key`
// and `iv`; the result is a whole number of 16-byte blocks. Empty when encryption fails.
std::vector<unsigned char> AesCbcEncrypt(const AesBlock& key, const AesBlock& iv, const std::string& data);

// The password of the statistics database: AesCbcEncrypt of the seed. A 16-character seed
// gives 32 bytes, which may contain zero bytes.
std::vector<unsigned char> DerivePassword(const std::string& seed, const AesBlock& key, const AesBlock& iv);
