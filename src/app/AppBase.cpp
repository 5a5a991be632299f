/*
 * Guards start and exit separately, so a throw out of InitInstance still lets ExitInstance run.
 */
#include "app/AppBase.h"

#include "platform/Environment.h"

int RunApplication(CAppBase& app, int argc, char** argv) {
    try {
        app.m_lpCmdLine = platform::CommandLineTail(argc, argv);
        app.InitInstance();
    } catch (...) {}
    try {
        app.ExitInstance();
    } catch (...) {}
    return 0;
}
