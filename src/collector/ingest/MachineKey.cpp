/*
 * Makes the keyed hash that stands for a machine and looks after the secret behind it. Load checks
 * an existing secret file; LoadOrCreate draws a new secret first and falls back on Load when one
 * is already in place. Either way a MachineKey holds the 64 digits as text, and Machine feeds them
 * to HmacSha256Hex. Failures travel by return value: an empty string from the hash and random
 * helpers, nullopt with a message from the two loaders.
 */
#include "collector/ingest/MachineKey.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace collector {

namespace {

constexpr std::size_t kSecretBytes = 32;

// High half of the byte first: 0x4F gives "4f".
std::string Hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Upper-case digits are refused because the text itself, not the bytes it spells, is the HMAC key:
// the same secret in another case would give other hashes.
bool IsSecretText(const std::string& text) {
    if (text.size() != kSecretBytes * 2) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Owns a file descriptor.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return Hex(digest, length);
}

std::string HmacSha256Hex(std::string_view key, std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest, &length))
        return {};
    return Hex(digest, length);
}

std::string RandomHex(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) return {};
    return Hex(bytes.data(), count);
}

std::optional<MachineKey> MachineKey::Load(const std::string& path, std::string& error) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The type
    // is then checked on the open descriptor, so the file tested is the file read.
    Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        error = "secret file " + path + " cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "secret file " + path + " is not a regular file";
        return std::nullopt;
    }
    // Room for 64 digits and a line ending of up to two bytes, 66 in all. A failed read leaves an
    // empty text, which IsSecretText refuses.
    char buffer[kSecretBytes * 2 + 2];
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!IsSecretText(text)) {
        error = "secret file " + path + " does not hold a secret of 64 hexadecimal digits";
        return std::nullopt;
    }
    return MachineKey(text);
}

std::optional<MachineKey> MachineKey::LoadOrCreate(const std::string& path, std::string& error) {
    const std::string secret = RandomHex(kSecretBytes);
    if (secret.empty()) {
        error = "no random bytes for a new secret";
        return std::nullopt;
    }
    // Written whole under a name of its own, then linked to its name: a collector starting at
    // the same moment on the same file reads either no file or the whole secret, and the first
    // link wins.
    const std::string temporary = path + ".new." + std::to_string(::getpid()) + "." + RandomHex(4);
    {
        // O_EXCL refuses a name already taken, and the mode is given at creation, so the secret is
        // at no moment open to other users.
        Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.fd < 0) {
            if (errno == EEXIST || errno == ENOENT || errno == EACCES) {
                // A folder we cannot write may still hold a secret made before.
                if (auto existing = Load(path, error)) return existing;
            }
            error = "secret file " + path + " cannot be created: " + std::strerror(errno);
            return std::nullopt;
        }
        const std::string text = secret + "\n";
        // The content is synced before the link below gives it its final name.
        if (::write(file.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(file.fd) != 0) {
            error = "secret file " + path + " cannot be written: " + std::strerror(errno);
            ::unlink(temporary.c_str());
            return std::nullopt;
        }
    }
    // Unlike rename, link fails when the target exists, so a secret already in use is not
    // replaced.
    const int linked = ::link(temporary.c_str(), path.c_str());
    // Saved at once, because the unlink that follows may change errno.
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (linked != 0) {
        if (linkError == EEXIST) return Load(path, error);
        error = "secret file " + path + " cannot be created: " + std::strerror(linkError);
        return std::nullopt;
    }
    return MachineKey(secret);
}

std::string MachineKey::Machine(std::string_view mac, std::string_view uuid) const {
    // The prefixes keep the two kinds apart: a uuid spelled like a MAC address still gets another
    // hash. Changing a prefix or the secret would make known machines count as new ones.
    const std::string subject = mac.empty() ? "uuid:" + std::string(uuid) : "mac:" + std::string(mac);
    return HmacSha256Hex(secret_, subject);
}

}  // namespace collector
