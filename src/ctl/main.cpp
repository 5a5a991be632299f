// tallybookctl: looks into Tallybook's hit store for operators, and purges it (see tallybookctl(1)).
#include <iostream>
#include <string>
#include <vector>

#include "ctl/CtlCommands.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunTallybookCtl(args, std::cin, std::cout, std::cerr);
}
