// Where uploads go: the statistics collection URL.
#pragma once

#include <string>

class InstallSettings;

// The "statistics_url" setting of `settings` when it gives a non-empty one, otherwise the URL
// compiled into the program.
std::string StatisticsUrl(const InstallSettings& settings);
