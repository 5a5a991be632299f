// Wiping secrets (passwords, keys) from memory before it is given back, in a way the compiler
// does not remove as a dead store. Cannot fail.
#pragma once

#include <cstddef>

namespace platform {

// Overwrites `size` bytes at `data` with zeros; a null `data` or a zero size does nothing.
void WipeBytes(void* data, size_t size);

// Wipes the bytes of `secret` (a contiguous container of bytes, or one trivially copyable value)
// when the scope ends.
template <typename Secret>
class WipeOnExit {
public:
    explicit WipeOnExit(Secret& secret) : secret_(secret) {}
    ~WipeOnExit() {
        if constexpr (requires {
                          secret_.data();
                          secret_.size();
                      })
            WipeBytes(secret_.data(), secret_.size() * sizeof(*secret_.data()));
        else
            WipeBytes(&secret_, sizeof secret_);
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Secret& secret_;
};

}  // namespace platform
