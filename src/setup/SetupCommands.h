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
//       cannot be had: the folders this run made are then removed again (the installation rolls
//       back), 2 wrong usage.
//   tallybook-setup purge
//       removes what Tallybook makes (the store, its journal and lock file, the log and the
//       diagnostic marker, the settings file and setup.log), then each of its folders when nothing
//       else is left in it; what other programs keep there stays. Links are removed as names,
//       never followed. Always 0: an uninstall is not stopped by what is left.
#pragma once

#include <string>
#include <vector>

namespace setup {

int RunSetup(const std::vector<std::string>& arguments);

}  // namespace setup
