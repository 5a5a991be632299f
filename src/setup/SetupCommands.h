// tallybook-setup: what the Windows installer runs as SYSTEM, after the files are in place and
// before they are removed. Each command prints one line per finding to standard error and
// answers the process's exit code.
//
//   tallybook-setup install [SETTINGS_FILE]
//       makes the data folder (the program's own access list, inherited by everything the runs
//       create inside) and its Log folder, the settings folder (administrators change it,
//       authenticated users read it), and writes the settings file once: a copy of SETTINGS_FILE
//       when one is named (its password values checked first), otherwise values generated here.
//       An existing settings file is never replaced. 0 when done, 1 when a folder or the settings
//       cannot be had (the installation then rolls back), 2 wrong usage.
//   tallybook-setup purge
//       removes the data folder (store, journal, log) and the settings folder; links inside are
//       removed as names, never followed. Always 0: an uninstall is not stopped by what is left.
#pragma once

#include <string>
#include <vector>

namespace setup {

int RunSetup(const std::vector<std::string>& arguments);

}  // namespace setup
