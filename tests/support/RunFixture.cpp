/*
 * Sets up one end-to-end test: a settings file that names the test's own collector, and an
 * environment that leads a started program to that file and to a scratch data folder. Run and
 * Start launch the program with it; StoredHits, UploadedLines and LogMessages then show what it
 * left in the store, at the collector and in the log. The test process reads the store through a
 * shared instance, which is released after each read and again at the end.
 */
#include "support/RunFixture.h"

#include <json/json.h>

#include <sstream>

#include "store/zr_StatisticDB.h"

namespace e2e {

namespace {

std::string WriteSettings(const std::filesystem::path& folder, const std::string& url) {
    const std::filesystem::path path = folder / "tallybook.conf";
    testsupport::WriteFileBytes(path,
                                "# settings of one end-to-end test\n"
                                "password_seed = A3E71C05-92FB-7E\n"
                                "password_key = 00112233445566778899aabbccddeeff\n"
                                "password_iv = 0123456789ABCDEF\n"
                                "statistics_url = " +
                                    url + "\n");
    return path.string();
}

}  // namespace

// Relies on the order of the members in the class: `dir` and `server` come before `settingsPath`,
// which needs the folder and the collector's URL, and `configEnv` comes last as it needs the path.
RunFixture::RunFixture()
    : settingsPath(WriteSettings(dir.path(), server.Url())), configEnv("TALLYBOOK_CONFIG", settingsPath) {}

// This body runs before the members are destroyed, so the store is released while its folder and
// the environment settings still exist.
RunFixture::~RunFixture() { zr_StatisticDB::ReleaseInstance(); }

// Rewrites the whole file under the same path, so `settingsPath` and TALLYBOOK_CONFIG stay right.
void RunFixture::SetStatisticsUrl(const std::string& url) const { WriteSettings(dir.path(), url); }

std::map<std::string, std::string> RunFixture::Environment() const {
    // "common" is the folder `root` names too, so the test and the program it starts work on the
    // same data.
    return {{"TALLYBOOK_COMMON_APPDATA", (dir.path() / "common").string()}, {"TALLYBOOK_CONFIG", settingsPath}};
}

int RunFixture::Run(const std::string& argument) const {
    return testsupport::RunProgram(TALLYBOOK_BINARY, {argument}, Environment());
}

testsupport::ChildProcess RunFixture::Start(const std::string& argument) const {
    return testsupport::ChildProcess(TALLYBOOK_BINARY, {argument}, Environment());
}

std::vector<HitStatis> RunFixture::StoredHits() const {
    std::vector<HitStatis> hits = zr_StatisticDB::GetInstance()->SelectStatisOperationTable(1000000);
    zr_StatisticDB::ReleaseInstance();
    return hits;
}

std::vector<std::string> RunFixture::UploadedLines() const {
    std::vector<std::string> lines;
    for (const auto& request : server.Requests())
        for (std::string& line : DocumentLines(request.body)) lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> RunFixture::LogMessages() const { return root.LogMessages(); }

// Empty fields are kept: "a$$b" gives "a", "" and "b", and an empty line gives one empty field.
std::vector<std::string> LineFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = line.find('$', start)) != std::string::npos; start = at + 1)
        fields.push_back(line.substr(start, at - start));
    fields.push_back(line.substr(start));
    return fields;
}

std::vector<std::string> DocumentLines(const std::string& body) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(body);
    std::vector<std::string> lines;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value: a bad
    // body fails the test, yet the code below still runs.
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    EXPECT_TRUE(root.isArray());
    for (const Json::Value& element : root) lines.push_back(element.asString());
    return lines;
}

}  // namespace e2e
