// The input of the codec store target: the bytes of a keyed store, optionally followed by the
// separator and the bytes of its rollback journal; and the key the program gives its store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/DbPassword.h"

namespace fuzzsupport {

inline constexpr std::string_view kJournalSeparator = "\n--journal--\n";

// The password a run derives from the settings the seed stores were made with.
inline std::vector<unsigned char> SeedStorePassword() {
    const AesBlock key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::string iv = "0123456789ABCDEF";
    AesBlock ivBlock{};
    for (size_t i = 0; i < ivBlock.size(); ++i) ivBlock[i] = static_cast<unsigned char>(iv[i]);
    return DerivePassword("A3E71C05-92FB-7E", key, ivBlock);
}

}  // namespace fuzzsupport
