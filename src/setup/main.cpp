// tallybook-setup: the Windows installer's helper (see SetupCommands.h). The command line is read
// as wide text, so that a SETTINGS_FILE path outside the ANSI code page arrives whole; the
// commands take it as UTF-8.
#include <string>
#include <vector>

#include "platform/TextCodec.h"
#include "setup/SetupCommands.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(platform::WideToUtf8Text(argv[i]));
    return setup::RunSetup(arguments);
}
