// The Tallybook application object: reads the command line and runs one statistics pass.
#pragma once

#include "app/AppBase.h"

class CTallybookApp : public CAppBase {
public:
    CTallybookApp();

    bool InitInstance() override;
    int ExitInstance() override;
};

// Trims white space (as iswspace defines it) from both ends, right end first.
std::wstring TrimCommandLine(const std::wstring& text);
