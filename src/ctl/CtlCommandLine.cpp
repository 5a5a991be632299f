/*
 * Turns the operator's words into a CtlRequest and supplies the help texts, without touching
 * settings, store or streams. ParseCtlCommandLine matches the first word against the Commands
 * table, then accepts or refuses each further word according to the command found. The same table
 * decides which topics "help" accepts, so a command added there can at once be run and asked
 * about. CtlHelpText is separate from the parser: the caller passes it either the command word or
 * the parsed helpTopic.
 */
#include "ctl/CtlCommandLine.h"

#include <map>

namespace {

// The table lives inside the function, so it is built on the first call and not during static
// initialization. Lookup is exact and case-sensitive: "List" is an unknown command.
const std::map<std::string, CtlCommand>& Commands() {
    static const std::map<std::string, CtlCommand> commands{
        {"status", CtlCommand::Status}, {"list", CtlCommand::List},   {"export", CtlCommand::Export},
        {"verify", CtlCommand::Verify}, {"purge", CtlCommand::Purge}, {"help", CtlCommand::Help},
    };
    return commands;
}

// The exit statuses in this text repeat the kCtl constants of CtlCommands.h by hand, so a changed
// or added status has to be changed here as well.
constexpr const char* kOverview =
    "Usage: tallybookctl COMMAND [OPTIONS]\n"
    "Looks into Tallybook's hit store. Only purge changes it; no command writes the diagnostic log.\n"
    "\n"
    "Commands:\n"
    "  status         settings, data folder, log, store size, pending hits, running upload, integrity\n"
    "  list [--json]  the pending hits, decrypted, oldest first\n"
    "  export         the request document the next upload would send, byte for byte\n"
    "  verify         open the store with the installation's key and check its integrity\n"
    "  purge [--yes]  delete every pending hit (asks first unless --yes is given)\n"
    "  help [COMMAND] this text, or the help of one command (also: COMMAND --help)\n"
    "\n"
    "Environment: TALLYBOOK_CONFIG (settings file), TALLYBOOK_COMMON_APPDATA (data root),\n"
    "DO_NOT_TRACK (status shows whether it turns collection off).\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage, 3 store unreadable with these settings,\n"
    "4 store damaged. See tallybookctl(1).\n";

}  // namespace

bool ParseCtlCommandLine(const std::vector<std::string>& args, CtlRequest& request, std::string& error) {
    // A request object used before must not carry old options over. When the result is false the
    // request may still be half filled, for instance with the command set, and only `error`
    // counts.
    request = CtlRequest{};
    // This test comes before args[0] is read, which an empty vector does not have.
    if (args.empty()) {
        error = "no command given (try: tallybookctl --help)";
        return false;
    }
    const std::string& name = args[0];
    // As the first word, --help stands for the command Help with an empty topic, which gives the
    // overview. It sets `command` and not `help`, because `help` means the help of a named
    // command.
    if (name == "--help" || name == "-h") {
        request.command = CtlCommand::Help;
        if (args.size() == 1) return true;
        error = "--help takes nothing after it";
        return false;
    }
    const auto found = Commands().find(name);
    if (found == Commands().end()) {
        error = "unknown command '" + name + "' (try: tallybookctl --help)";
        return false;
    }
    request.command = found->second;
    // Options may come in any order, and a repeated one is accepted, since it only sets the same
    // flag again. Each option is tied to its command, so "list --yes" falls through to the error
    // at the end.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Tested before the command's own options, so it works after every command: "purge --yes
        // --help" sets both flags, and the caller has to look at `help` before it acts.
        if (arg == "--help" || arg == "-h") {
            request.help = true;
        } else if (arg == "--json" && request.command == CtlCommand::List) {
            request.json = true;
        } else if (arg == "--yes" && request.command == CtlCommand::Purge) {
            request.yes = true;
        } else if (request.command == CtlCommand::Help && request.helpTopic.empty() && Commands().count(arg)) {
            // Only the first known command name becomes the topic. "help list" stores "list"; in
            // "help list purge" the topic is no longer empty, so "purge" is refused, and "help
            // nonsense" is refused because the table lacks that name.
            request.helpTopic = arg;
        } else {
            error = "'" + name + "' does not take '" + arg + "' (try: tallybookctl " + name + " --help)";
            return false;
        }
    }
    return true;
}

// Every name in Commands needs a branch here; one without a branch would silently get the
// overview.
std::string CtlHelpText(const std::string& command) {
    if (command == "status")
        return "Usage: tallybookctl status\n"
               "Shows the settings file and whether its settings are sound, whether collection is on (and\n"
               "if not, which switch turned it off: the machine policy, the setting collection, or\n"
               "DO_NOT_TRACK in this environment), the statistics URL, the data folder, whether the\n"
               "diagnostic log is on, the store's path and size, the number\n"
               "of pending hits with the oldest and newest time, whether an instance holds the\n"
               "single-instance lock (an upload may be running), and SQLite's integrity check.\n"
               "A missing store is reported, not a failure. Exit status 1, 3 or 4 when the settings,\n"
               "the key or the file are wrong (a one-line reason on standard error).\n";
    if (command == "list")
        return "Usage: tallybookctl list [--json]\n"
               "Prints every pending hit, decrypted, oldest first: a table with one row per hit, or with\n"
               "--json an array of objects whose members are the eleven columns, as texts.\n"
               "Control characters are shown as '?' in the table; --json shows every value exactly.\n";
    // The figure of 100 hits is fixed text, while Export takes its limit from kHitBatchSize; the
    // two have to be kept in step.
    if (command == "export")
        return "Usage: tallybookctl export\n"
               "Writes to standard output, byte for byte, the request document that the next upload\n"
               "would send for the hits pending now: a JSON array of the oldest 100 hit lines and one\n"
               "line feed; nothing at all when no hit is pending.\n";
    if (command == "verify")
        return "Usage: tallybookctl verify\n"
               "Opens the store with the key derived from the installation's password settings (without\n"
               "a key while the log is on) and runs SQLite's integrity check. Exit status 0 when sound,\n"
               "1 when there is no store or the settings are broken, 3 when the file cannot be read\n"
               "with these settings (other settings, a plain store, a damaged header), 4 when the\n"
               "integrity check finds damage.\n";
    if (command == "purge")
        return "Usage: tallybookctl purge [--yes]\n"
               "Deletes every pending hit from the store, with SQLite's secure delete so that their text\n"
               "leaves the file, and says how many. Without --yes it asks on the terminal first, and\n"
               "refuses (exit status 2) when standard input is not a terminal. It takes the\n"
               "single-instance lock, so it never runs while an upload does: when an instance holds the\n"
               "lock it deletes nothing (exit status 1); try again later.\n";
    if (command == "help")
        return "Usage: tallybookctl help [COMMAND]\nShows the overview or the help of one command.\n";
    // Reached for the empty topic of a bare "help" or "--help", and for a name without a branch
    // above.
    return kOverview;
}
