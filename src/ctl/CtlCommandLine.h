// The operator tool's command line: which subcommand, its options, and the help texts.
#pragma once

#include <string>
#include <vector>

enum class CtlCommand { Status, List, Export, Verify, Purge, Help };

struct CtlRequest {
    CtlCommand command = CtlCommand::Help;
    bool json = false;      // list --json
    bool yes = false;       // purge --yes: no question asked
    bool help = false;      // <command> --help: show that command's help and do nothing else
    std::string helpTopic;  // for Help: the subcommand asked about ("" for the overview)
};

// Reads argv[1..]. Returns false with a one-line `error` for an unknown command or option, a
// missing command, or an option the command does not take.
bool ParseCtlCommandLine(const std::vector<std::string>& args, CtlRequest& request, std::string& error);

// The help text of `command` ("" or an unknown name: the overview), several lines, ending in a line feed.
std::string CtlHelpText(const std::string& command);
