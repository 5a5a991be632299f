// A settings file that is not a small regular file (a fifo, a device, a folder, an oversized
// file) is refused at once by both programs: the run still exits 0 and stores nothing, the
// operator tool says which file and why in its one line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "files/InstallSettings.h"
#include "support/RunFixture.h"

namespace {

using namespace std::chrono_literals;

// Far longer than a run takes on a loaded machine; a program blocked on a fifo never ends.
constexpr auto kPromptly = 60s;

struct Planted {
    const char* name;
    std::function<std::string(const std::filesystem::path& at)> plant;  // answers the path to name
    std::string why;
};

class SettingsFileE2e : public e2e::RunFixture {
protected:
    // Runs `program` with TALLYBOOK_CONFIG naming `settings`; its status, or nothing when it
    // did not end promptly (it is killed then).
    std::optional<int> RunNaming(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& settings, std::string* err) const {
        auto env = Environment();
        env["TALLYBOOK_CONFIG"] = settings;
        const std::string errPath = (dir.path() / "err.txt").string();
        testsupport::ChildProcess child(program, args, env, (dir.path() / "out.txt").string(), errPath);
        const std::optional<int> status = child.WaitFor(kPromptly);
        if (!status) child.Kill();
        *err = testsupport::ReadFileBytes(errPath);
        return status;
    }
};

TEST_F(SettingsFileE2e, BothProgramsRefuseWhatIsNotASmallRegularFile) {
    server.SetReply(testsupport::HttpReply::Text("refused"));  // the first hit stays in the store
    ASSERT_EQ(Run(e2e::kSampleArgument), 0);
    ASSERT_EQ(StoredHits().size(), 1u);

    const Planted cases[] = {
        {"a fifo nobody writes",
         [](const auto& at) {
             mkfifo(at.c_str(), 0600);
             return at.string();
         },
         "not a regular file"},
        {"/dev/zero", [](const auto&) { return std::string("/dev/zero"); }, "not a regular file"},
        {"/dev/urandom", [](const auto&) { return std::string("/dev/urandom"); }, "not a regular file"},
        {"a folder",
         [](const auto& at) {
             std::filesystem::create_directory(at);
             return at.string();
         },
         "not a regular file"},
        {"an oversized file",
         [](const auto& at) {
             testsupport::WriteFileBytes(at, "# " + std::string(InstallSettings::kMaxFileBytes, 'x') + "\n");
             return at.string();
         },
         "larger than " + std::to_string(InstallSettings::kMaxFileBytes) + " bytes"},
    };
    int number = 0;
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string settings = c.plant(dir.path() / ("planted" + std::to_string(++number)));
        const std::string reason = "settings file " + settings + " cannot be read: " + c.why;

        std::string err;
        const std::optional<int> run = RunNaming(TALLYBOOK_BINARY, {e2e::kSampleArgument}, settings, &err);
        ASSERT_TRUE(run) << "tallybook did not end promptly";
        EXPECT_EQ(*run, 0);
        EXPECT_EQ(StoredHits().size(), 1u) << "a hit it cannot encrypt is not stored";

        const std::optional<int> ctl = RunNaming(TALLYBOOKCTL_BINARY, {"verify"}, settings, &err);
        ASSERT_TRUE(ctl) << "tallybookctl did not end promptly";
        EXPECT_EQ(*ctl, 1);
        EXPECT_EQ(err, "tallybookctl: " + reason + "\n");
    }
}

}  // namespace
