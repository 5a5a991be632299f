// The command line: one argument of seven '|'-separated fields read into the process-wide hit.
#pragma once

#include <string>

#include "hit/HitStatis.h"

// The process-wide command-line hit; only analyzeCmd writes it.
extern HitStatis g_CmdHit;

// Reads the trimmed command-line text into g_CmdHit. False (and g_CmdHit unchanged) when the
// text does not hold exactly seven fields or its mode is neither "-start" nor "-install".
bool analyzeCmd(std::wstring strCmd);
