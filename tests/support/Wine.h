// Whether the tests run under Wine rather than on Windows itself, for the few behaviours in which
// Wine differs from Windows (see docs/windows-checklist.md). Always false off Windows.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace testsupport {

// Wine's version text (from ntdll's wine_get_version export) when running under Wine.
std::optional<std::string> WineVersion();
inline bool RunningUnderWine() { return WineVersion().has_value(); }

}  // namespace testsupport

// Skips the current test under Wine, naming the Windows behaviour that Wine lacks.
#define TB_SKIP_UNDER_WINE(reason)                                                          \
    do {                                                                                    \
        if (const auto wine = ::testsupport::WineVersion())                                 \
            GTEST_SKIP() << "Wine " << *wine << " differs from Windows here: " << (reason); \
    } while (false)
