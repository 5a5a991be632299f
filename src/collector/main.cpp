// tallybook-collector: receives the uploads of Tallybook's clients, keeps them and counts them.
#include "collector/Commands.h"

int main(int argc, char** argv) { return collector::RunCommand(argc, argv); }
