// Where uploads go: the statistics collection URL.
#pragma once

#include <string>

// The "statistics_url" installation setting when the settings file gives a non-empty one,
// otherwise the URL compiled into the program.
std::string StatisticsUrl();
