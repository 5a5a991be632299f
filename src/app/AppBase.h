// A minimal application object: the command line, the two framework calls and the process pass.
#pragma once

#include <string>

class CAppBase {
public:
    virtual ~CAppBase() = default;

    // The whole work of the process; answers false so that no message loop follows.
    virtual bool InitInstance() { return false; }
    // Clean-up after InitInstance; the result is the framework's exit value.
    virtual int ExitInstance() { return 0; }

    // Everything after the program's own name, as the platform passes it.
    std::wstring m_lpCmdLine;
    // Restart-manager support requested by the application (kept, no effect here).
    unsigned m_dwRestartManagerSupportFlags = 0;
};

// Runs one pass of `app` over the process arguments: InitInstance, then ExitInstance.
// Always answers 0, also when anything throws.
int RunApplication(CAppBase& app, int argc, char** argv);
