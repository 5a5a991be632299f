// Runs a shell command of the Linux machine that the tests run on: the reference tools
// (python3, openssl, the sqlite3 tool) that check our bytes from outside. A test program built for
// Windows reaches them only under Wine, which starts Linux programs too; paths in such a command
// go through HostPath, since Linux programs cannot read C:\...
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace testsupport {

// Whether RunHostCommand can work here: always on Linux, under Wine on Windows.
bool HostCommandsAvailable();

// `path` as the Linux programs name it (under Wine, the Linux file behind the Windows path);
// empty when there is none.
std::string HostPath(const std::filesystem::path& path);

// The command's standard output; its exit status lands in *status (-1 when it could not run).
std::string RunHostCommand(const std::string& command, int* status);

}  // namespace testsupport

// Skips the current test where the Linux tools cannot be run (on Windows itself).
#define TB_REQUIRE_HOST_COMMANDS()                                                                    \
    do {                                                                                              \
        if (!::testsupport::HostCommandsAvailable())                                                  \
            GTEST_SKIP() << "needs the Linux reference tools, reachable only on Linux or under Wine"; \
    } while (false)
