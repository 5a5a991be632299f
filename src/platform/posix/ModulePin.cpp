// The module is pinned by opening it again, by the name the loader knows it by (dladdr), with
// RTLD_NOLOAD | RTLD_NODELETE: nothing new is loaded, and the loader marks the library as never
// to be unloaded. The reference taken is never given back.
#include "platform/ModulePin.h"

#include <dlfcn.h>

#include <mutex>

namespace platform {

bool PinModule() {
    static std::once_flag once;
    static bool pinned = false;
    std::call_once(once, [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&PinModule), &info) == 0 || info.dli_fname == nullptr) return;
        pinned = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    });
    return pinned;
}

}  // namespace platform
