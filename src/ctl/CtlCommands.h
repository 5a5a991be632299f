// The operator tool's subcommands. Each reads the installation settings and the store of this
// machine (or of TALLYBOOK_CONFIG and TALLYBOOK_COMMON_APPDATA) through the program's own
// settings, store and request code, and changes nothing: the store is opened read-only, no
// folder is created and the diagnostic log is not written.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Exit statuses.
inline constexpr int kCtlOk = 0;
inline constexpr int kCtlFailed = 1;      // no store, broken settings, hot journal, output failed
inline constexpr int kCtlUsage = 2;       // unknown command or option
inline constexpr int kCtlUnreadable = 3;  // the store cannot be read with these settings
inline constexpr int kCtlDamaged = 4;     // the integrity check found damage

// Runs the command line argv[1..]: normal output on `out`, and on failure exactly one line
// "tallybookctl: <reason>" on `err`. Returns the exit status; never throws.
int RunTallybookCtl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
