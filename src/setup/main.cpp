// tallybook-setup: the Windows installer's helper (see SetupCommands.h).
#include <string>
#include <vector>

#include "setup/SetupCommands.h"

int main(int argc, char** argv) { return setup::RunSetup(std::vector<std::string>(argv + 1, argv + argc)); }
