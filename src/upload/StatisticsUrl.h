// Where uploads go: the statistics collection URL.
#pragma once

#include <string>

#include "files/InstallSettings.h"

// The "statistics_url" installation setting when `settings` give a non-empty one, otherwise the
// URL compiled into the program.
std::string StatisticsUrl(const InstallSettings& settings);
