// Where the installation settings file lives when nobody names one.
#pragma once

#include <string>

namespace platform {

// The default settings file as a UTF-8 path: on Windows "tallybook.conf" in the folder of the
// running program, elsewhere the path compiled in (TALLYBOOK_CONFIG_PATH). Empty when the
// program's own folder cannot be had.
std::string DefaultSettingsPath();

}  // namespace platform
