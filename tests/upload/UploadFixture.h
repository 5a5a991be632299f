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

    // A hit whose sent fields are all distinct and derived from `tag`.
    // Stores `count` hits tagged "h1", "h2", ...; fails the test when an insert fails.
    void StoreHits(int count);
    // Every stored record, oldest first.
    static std::vector<HitStatis> StoredRows();
    // How a log entry with `message` appears in the log text: after the time stamp, up to the line end.
    static std::string Entry(const std::string& message);

    testsupport::TempDir temp_;
    testsupport::ScopedDataRoot dataRoot_{temp_.path()};
    testsupport::ScopedEnv config_{"TALLYBOOK_CONFIG", (temp_.path() / "tallybook.conf").string()};
    // Requests to 127.0.0.1 must never go through a proxy of the machine running the tests.
    testsupport::ScopedEnv noProxyLower_{"no_proxy", "*"};
    testsupport::ScopedEnv noProxyUpper_{"NO_PROXY", "*"};
    testsupport::HttpTestServer server_;
};
