// Tallybook: counts one product-usage event per run and uploads pending events.
#include "app/TallybookApp.h"

namespace {
CTallybookApp theApp;
}

int main(int argc, char** argv) { return RunApplication(theApp, argc, argv); }
