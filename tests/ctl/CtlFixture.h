// The operator tool's test fixture: the built tallybookctl run as a real process against a
// scratch data folder and stores made by the built program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/RunFixture.h"

namespace ctltest {

inline constexpr int kOk = 0, kFailed = 1, kUsage = 2, kUnreadable = 3, kDamaged = 4;

// A run's argument whose action id is "act<i>" and user "u<i>".
std::string Argument(int i);

// The pending hits as `list --json` shows them.
std::vector<HitStatis> ParseHitJson(const std::string& text);

class CtlTool : public e2e::RunFixture {
protected:
    testsupport::ProgramOutput Ctl(const std::vector<std::string>& args,
                                   std::map<std::string, std::string> env = {}) const {
        for (const auto& [name, value] : Environment()) env.emplace(name, value);
        return testsupport::RunProgramWithOutput(TALLYBOOKCTL_BINARY, args, env);
    }
    // A failure answers with its status and exactly one line on standard error.
    void ExpectFailure(const testsupport::ProgramOutput& result, int status, const std::string& part,
                       const std::string& what) const {
        EXPECT_EQ(result.status, status) << what << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << what << ": " << result.err;
        EXPECT_EQ(result.err.rfind("tallybookctl: ", 0), 0u) << what << ": " << result.err;
        EXPECT_NE(result.err.find(part), std::string::npos) << what << ": " << result.err;
    }
    // Stores `count` hits while the collector refuses them.
    void StorePending(int count) {
        server.SetReply(testsupport::HttpReply::Text("busy", 503));
        for (int i = 0; i < count; ++i) ASSERT_EQ(Run(Argument(i)), 0);
    }
    std::filesystem::path Store() const { return root.dataFolder() / "Zodirir_ivu.db"; }
    long long PendingCount() const {
        const auto listed = Ctl({"list", "--json"});
        EXPECT_EQ(listed.status, kOk) << listed.err;
        return static_cast<long long>(ParseHitJson(listed.out).size());
    }
};

}  // namespace ctltest
