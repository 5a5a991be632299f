// The Tallybook application object: reads the command line and runs one statistics pass.
#pragma once

#include "app/AppBase.h"

class CTallybookApp : public CAppBase {
public:
    CTallybookApp();

    bool InitInstance() override;
    int ExitInstance() override;
};

// Trims white space from both ends, right end first, by one rule on every system: what the
// Windows runtime's iswspace counts (the six C-locale characters U+0009 to U+000D and U+0020,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000).
std::wstring TrimCommandLine(const std::wstring& text);
