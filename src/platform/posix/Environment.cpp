/*
 * Answers what the program asks of its surroundings; a build can replace the default settings path
 * by defining TALLYBOOK_CONFIG_PATH.
 */
#include "platform/Environment.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/TextCodec.h"

#ifndef TALLYBOOK_CONFIG_PATH
#define TALLYBOOK_CONFIG_PATH "/etc/tallybook/tallybook.conf"
#endif

namespace platform {

std::optional<std::string> GetEnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied because a later setenv may invalidate the pointer; a variable set to nothing gives an
    // empty string, not nullopt.
    return std::string(value);
}

std::wstring CommandLineTail(int argc, char** argv) {
    std::string joined;
    // Starts at 1 to leave out the program's name.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) joined += ' ';
        joined += argv[i];
    }
    return Utf8ToWideText(joined);
}

}  // namespace platform

namespace platform {

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

void UseBinaryStandardOutput() {}  // no line-end translation here

std::string DefaultSettingsPath() { return TALLYBOOK_CONFIG_PATH; }

}  // namespace platform
