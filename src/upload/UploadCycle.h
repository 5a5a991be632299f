// The upload cycle: one attempt to post the oldest stored hits and delete them once accepted.
#pragma once

#include <string>

// Posts up to 100 stored hits to `statisticsUrl`; when the server's reply is exactly "success",
// deletes exactly those rows by id. True when the server accepted the batch (the delete was then
// attempted).
bool SendHITStatis(const std::string& statisticsUrl);
