// The operator tool's subcommands. Each reads the installation settings (once) and the store of
// this machine (or of TALLYBOOK_CONFIG and TALLYBOOK_COMMON_APPDATA) through the program's own
// settings, store and request code. Only purge changes anything (it deletes the pending hits,
// under the single-instance lock); the others open the store read-only, and no command creates
// a folder or writes the diagnostic log.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

// Exit statuses.
inline constexpr int kCtlOk = 0;
inline constexpr int kCtlFailed = 1;      // no store, broken settings, not our file, hot journal, lock held
inline constexpr int kCtlUsage = 2;       // unknown command or option, purge unconfirmed without a terminal
inline constexpr int kCtlUnreadable = 3;  // the store cannot be read with these settings
inline constexpr int kCtlDamaged = 4;     // the integrity check found damage

// Runs the command line argv[1..]: normal output on `out`, a question (purge without --yes, on
// a terminal) on `err` answered from `in`, and on failure exactly one line
// "tallybookctl: <reason>" on `err`. Returns the exit status; never throws.
int RunTallybookCtl(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
