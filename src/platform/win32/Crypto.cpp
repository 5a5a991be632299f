// The cryptography backend over CNG (BCrypt). Algorithm providers are opened once per process
// and shared by all threads (CNG allows that); hash objects and keys belong to one caller.
#include "platform/Crypto.h"

#include "platform/win32/Windows.h"

#include <bcrypt.h>

#include <climits>
#include <cstring>

namespace platform {
namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// Owns an algorithm provider.
class Provider {
public:
    // Opens `algorithm`; for a cipher, `chainingMode` sets its mode.
    Provider(const wchar_t* algorithm, const wchar_t* chainingMode) {
        if (!Succeeded(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) {
            handle_ = nullptr;
            return;
        }
        if (chainingMode != nullptr &&
            !Succeeded(BCryptSetProperty(handle_, BCRYPT_CHAINING_MODE,
                                         reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chainingMode)),
                                         static_cast<ULONG>((std::wcslen(chainingMode) + 1) * sizeof(wchar_t)), 0))) {
            BCryptCloseAlgorithmProvider(handle_, 0);
            handle_ = nullptr;
        }
    }
    ~Provider() {
        if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

BCRYPT_ALG_HANDLE Md5Provider() {
    static const Provider provider(BCRYPT_MD5_ALGORITHM, nullptr);
    return provider.get();
}

BCRYPT_ALG_HANDLE AesCbcProvider() {
    static const Provider provider(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_CBC);
    return provider.get();
}

struct HashDestroyer {
    void operator()(void* hash) const { BCryptDestroyHash(hash); }
};

// Owns a key object; the key's memory is the system's.
class Key {
public:
    Key() = default;
    ~Key() { Reset(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool Generate(const AesKey& key) {
        Reset();
        BCRYPT_ALG_HANDLE provider = AesCbcProvider();
        if (provider == nullptr) return false;
        BCRYPT_KEY_HANDLE handle = nullptr;
        if (!Succeeded(BCryptGenerateSymmetricKey(provider, &handle, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                                  static_cast<ULONG>(key.size()), 0)))
            return false;
        handle_ = handle;
        return true;
    }
    void Reset() {
        if (handle_ != nullptr) BCryptDestroyKey(handle_);
        handle_ = nullptr;
    }
    BCRYPT_KEY_HANDLE get() const { return handle_; }

private:
    BCRYPT_KEY_HANDLE handle_ = nullptr;
};

}  // namespace

std::optional<Md5Value> Md5(const uint8_t* data, size_t size) {
    BCRYPT_ALG_HANDLE provider = Md5Provider();
    if (provider == nullptr || size > ULONG_MAX) return std::nullopt;
    BCRYPT_HASH_HANDLE raw = nullptr;
    if (!Succeeded(BCryptCreateHash(provider, &raw, nullptr, 0, nullptr, 0, 0))) return std::nullopt;
    const std::unique_ptr<void, HashDestroyer> hash(raw);
    Md5Value out{};
    if (!Succeeded(BCryptHashData(raw, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0)) ||
        !Succeeded(BCryptFinishHash(raw, out.data(), static_cast<ULONG>(out.size()), 0)))
        return std::nullopt;
    return out;
}

std::vector<uint8_t> Aes128CbcEncryptPadded(const AesKey& key, const AesIv& iv, const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(ULONG_MAX) - key.size()) return {};
    Key handle;
    if (!handle.Generate(key)) return {};
    AesIv chain = iv;  // CNG leaves the last cipher block in the IV buffer
    std::vector<uint8_t> out(size + key.size());
    ULONG written = 0;
    if (!Succeeded(BCryptEncrypt(handle.get(), const_cast<PUCHAR>(data), static_cast<ULONG>(size), nullptr,
                                 chain.data(), static_cast<ULONG>(chain.size()), out.data(),
                                 static_cast<ULONG>(out.size()), &written, BCRYPT_BLOCK_PADDING)))
        return {};
    out.resize(written);
    return out;
}

struct BlockCipher::State {
    Key key;
};

BlockCipher::BlockCipher() : state_(std::make_unique<State>()) {}

BlockCipher::~BlockCipher() = default;

bool BlockCipher::valid() const { return AesCbcProvider() != nullptr; }

bool BlockCipher::Run(CipherDirection direction, const AesKey& key, const AesIv& iv, uint8_t* data, size_t size) {
    if (!valid() || size % 16 != 0 || size > ULONG_MAX) return false;
    // A fresh key object for every chain: some implementations carry the chaining state of a
    // key object from one call to the next when the IV given equals the one given before.
    if (!state_->key.Generate(key)) return false;
    AesIv chain = iv;
    ULONG produced = 0;
    const ULONG length = static_cast<ULONG>(size);
    const NTSTATUS status = direction == CipherDirection::Encrypt
                                ? BCryptEncrypt(state_->key.get(), data, length, nullptr, chain.data(),
                                                static_cast<ULONG>(chain.size()), data, length, &produced, 0)
                                : BCryptDecrypt(state_->key.get(), data, length, nullptr, chain.data(),
                                                static_cast<ULONG>(chain.size()), data, length, &produced, 0);
    state_->key.Reset();
    return Succeeded(status) && produced == length;
}

bool FillRandom(uint8_t* data, size_t size) {
    // The system's preferred generator; no provider handle to keep.
    while (size > 0) {
        const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
        if (!Succeeded(BCryptGenRandom(nullptr, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        data += chunk;
        size -= chunk;
    }
    return true;
}

}  // namespace platform
