/*
 * Supplies the default settings path, which a build can override by defining
 * TALLYBOOK_CONFIG_PATH.
 */
#include "platform/SettingsFile.h"

#ifndef TALLYBOOK_CONFIG_PATH
#define TALLYBOOK_CONFIG_PATH "/etc/tallybook/tallybook.conf"
#endif

namespace platform {

std::string DefaultSettingsPath() { return TALLYBOOK_CONFIG_PATH; }

}  // namespace platform
