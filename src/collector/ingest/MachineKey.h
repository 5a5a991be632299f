// The machine's identity as the store keeps it: a keyed hash (HMAC-SHA-256) of its MAC address,
// under a secret generated once and kept in a file beside the configuration. The hash tells
// machines apart for counting; without the secret it cannot be turned back into an address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace collector {

class MachineKey {
public:
    // Reads the secret from `path`, or, when no file is there, generates one and writes it
    // (mode 0600, never through a link). On failure answers nothing and sets `error` (which
    // never holds the secret).
    static std::optional<MachineKey> LoadOrCreate(const std::string& path, std::string& error);
    // Reads an existing secret only (for commands that must not create files).
    static std::optional<MachineKey> Load(const std::string& path, std::string& error);

    // The machine of a hit: the hash of its MAC address, or of its installation id when the
    // MAC address is empty; 64 lower-case hexadecimal digits.
    std::string Machine(std::string_view mac, std::string_view uuid) const;

private:
    explicit MachineKey(std::string secret) : secret_(std::move(secret)) {}
    std::string secret_;
};

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);
// HMAC-SHA-256 of `bytes` under `key`, as 64 lower-case hexadecimal digits.
std::string HmacSha256Hex(std::string_view key, std::string_view bytes);
// `count` random bytes from OpenSSL's generator as lower-case hexadecimal; empty on failure.
std::string RandomHex(std::size_t count);

}  // namespace collector
