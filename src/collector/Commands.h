// tallybook-collector's commands: serve, report, check and init, each reading one configuration file.
// Every failure prints one line "tallybook-collector: <reason>" on standard error and answers a
// non-zero exit code: 1 the configuration cannot be used, 2 wrong usage, 3 the store cannot be
// opened (missing, unreachable, another schema version), 4 the store is damaged, 5 the server
// cannot listen.
#pragma once

namespace collector {

int RunCommand(int argc, char** argv);

}  // namespace collector
