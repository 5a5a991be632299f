/*
 * Tells Wine from Windows by looking for an export that only Wine's ntdll has.
 */
#include "support/Wine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

std::optional<std::string> WineVersion() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return std::nullopt;
    using VersionFunction = const char* (*)();
    const auto function =
        reinterpret_cast<VersionFunction>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "wine_get_version")));
    if (function == nullptr) return std::nullopt;
    const char* version = function();
    // A null version text still gives a value, so RunningUnderWine stays true whenever the export
    // exists.
    return std::string(version != nullptr ? version : "");
#else
    return std::nullopt;
#endif
}

}  // namespace testsupport
