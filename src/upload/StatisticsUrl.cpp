/*
 * Chooses the upload URL; a configured one is returned as it stands and is first parsed in
 * CHttpClient::Post.
 */
#include "upload/StatisticsUrl.h"

#include "files/InstallSettings.h"

#ifndef TALLYBOOK_STATISTICS_URL
#error "TALLYBOOK_STATISTICS_URL must name the compiled-in statistics URL"
#endif

std::string StatisticsUrl(const InstallSettings& settings) {
    if (const auto configured = settings.Get("statistics_url"); configured && !configured->empty()) return *configured;
    return TALLYBOOK_STATISTICS_URL;
}
