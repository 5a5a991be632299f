// Shared set-up of the upload tests: a fresh data folder, an installation settings file that
// points uploads at a local test server, and helpers to fill and read the statistics store.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hit/HitStatis.h"
#include "support/HttpTestServer.h"
#include "support/TempDir.h"

class UploadTest : public ::testing::Test {
protected:
    UploadTest();
    void TearDown() override;

    // Rewrites the settings file; nullopt leaves statistics_url out.
    void WriteSettings(const std::optional<std::string>& statisticsUrl);
    // The statistics URL that the settings file gives now (as a run takes it).
    static std::string SettingsUrl();
    // One upload cycle of the run's store with the settings a run reads now.
    static bool Send();

    // A hit whose sent fields are all distinct and derived from `tag`.
    // Stores `count` hits tagged "h1", "h2", ...; fails the test when an insert fails.
    void StoreHits(int count);
    // Every stored record, oldest first.
    static std::vector<HitStatis> StoredRows();
    // How a log entry with `message` appears in the log text: after the time stamp, up to the line end.
    static std::string Entry(const std::string& message);
    // The User-Agent header the client sends with every request.
    static constexpr const char* kExpectedUserAgent =
        "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 10.0; WOW64; Trident/7.0; .NET4.0C; .NET4.0E; InfoPath.3) "
        "Mervo Browser ( Mervo Viewer/8.0.0.0803, en-US; Brightfold/1.0.9.428 )";
    // Checks that `request` is the client's POST of `body` to `target` (as the request line names
    // it) with the Host header `host`: HTTP/1.1, the client's user agent, one JSON content type,
    // the body's length and nothing else asked for (no Expect, Accept, chunks or credentials).
    static void ExpectPostAsSent(const testsupport::RecordedRequest& request, const std::string& target,
                                 const std::string& host, const std::string& body);

    testsupport::TempDir temp_;
    testsupport::ScopedDataRoot dataRoot_{temp_.path()};
    testsupport::ScopedEnv config_{"TALLYBOOK_CONFIG", (temp_.path() / "tallybook.conf").string()};
    // Requests to 127.0.0.1 must never go through a proxy of the machine running the tests.
    testsupport::ScopedEnv noProxyLower_{"no_proxy", "*"};
    testsupport::ScopedEnv noProxyUpper_{"NO_PROXY", "*"};
    testsupport::HttpTestServer server_;
};
