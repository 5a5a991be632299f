// The module is pinned by the loader itself (GET_MODULE_HANDLE_EX_FLAG_PIN): it stays loaded,
// whatever FreeLibrary calls follow, until the process ends.
#include "platform/ModulePin.h"

#include <mutex>

#include "platform/win32/Windows.h"

namespace platform {

bool PinModule() {
    static std::once_flag once;
    static bool pinned = false;
    std::call_once(once, [] {
        HMODULE module = nullptr;
        pinned = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                    reinterpret_cast<LPCWSTR>(&PinModule), &module) != 0;
    });
    return pinned;
}

}  // namespace platform
