// tallybookctl: looks into Tallybook's hit store for operators, and purges it (see tallybookctl(1)).
#include <iostream>
#include <string>
#include <vector>

#include "ctl/CtlCommands.h"
#include "platform/Environment.h"

int main(int argc, char** argv) {
    platform::UseBinaryStandardOutput();  // export writes the request document byte for byte
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunTallybookCtl(args, std::cin, std::cout, std::cerr);
}
