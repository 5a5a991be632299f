// Shared set-up of the end-to-end tests: a scratch data folder, a settings file pointing at a
// loopback collector, and runs of the built program as real processes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hit/HitStatis.h"
#include "support/HttpTestServer.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace e2e {

inline constexpr const char* kSampleArgument = "-start|17|C01|3f2a9c|7.2.0|demo|user_id";

class RunFixture : public testing::Test {
protected:
    RunFixture();
    ~RunFixture() override;

    // The environment a run of the program gets: the scratch data folder and settings file.
    std::map<std::string, std::string> Environment() const;
    // Runs the program to its end with one argument; returns its exit code.
    int Run(const std::string& argument) const;
    // Starts the program without waiting for it.
    testsupport::ChildProcess Start(const std::string& argument) const;

    // Points the settings file at another collector.
    void SetStatisticsUrl(const std::string& url) const;

    // Every row of the store, read through the program's own store code (keyed as a run keys it).
    std::vector<HitStatis> StoredHits() const;
    // The hit lines of every request body the collector received, in order.
    std::vector<std::string> UploadedLines() const;
    // The diagnostic log's messages without their time stamps.
    std::vector<std::string> LogMessages() const;

    testsupport::TempDir dir;
    testsupport::ScopedDataRoot root{dir.path() / "common"};
    testsupport::HttpTestServer server;
    std::string settingsPath;
    testsupport::ScopedEnv configEnv;
};

// The nine '$'-joined fields of a hit line.
std::vector<std::string> LineFields(const std::string& line);
// The hit lines of one request document (a JSON array of strings).
std::vector<std::string> DocumentLines(const std::string& body);

}  // namespace e2e
