// The configuration file: defaults, every key's accepted and refused values, paths beside it.
#include <gtest/gtest.h>

#include "collector/config/CollectorConfig.h"
#include "support/TempDir.h"

namespace collector {
namespace {

// Every test here goes through this helper, which writes the text as collector.conf in the
// caller's folder and loads it by path, like a real file. The folder belongs to the caller, who
// can then compare resolved paths with it. A refused text gives an empty optional, with the reason
// in `error`.
std::optional<CollectorConfig> Load(const testsupport::TempDir& dir, const std::string& text, std::string& error) {
    const auto path = dir.path() / "collector.conf";
    testsupport::WriteFileBytes(path, text);
    return LoadConfig(path.string(), error);
}

TEST(CollectorConfigTest, DefaultsAndPathsBesideTheFile) {
    testsupport::TempDir dir;
    std::string error;
    // The file holds only a comment and a blank line, both skipped, so the values checked below
    // are the defaults.
    const auto config = Load(dir, "# nothing but defaults\n\n", error);
    ASSERT_TRUE(config) << error;
    ASSERT_EQ(config->listen.size(), 1u);
    EXPECT_EQ(config->listen[0].Text(), "127.0.0.1:8080");
    EXPECT_EQ(config->statisticsPath, "/docshift/actionid");
    EXPECT_EQ(config->database, dir.str() + "/collector.db");
    EXPECT_EQ(config->secretFile, dir.str() + "/collector.secret");
    EXPECT_EQ(config->timeZone, "UTC");
    EXPECT_FALSE(config->keepRawMac);
    EXPECT_TRUE(config->dashboardToken.empty());
    EXPECT_FALSE(config->Tls());
}

TEST(CollectorConfigTest, ReadsEveryKey) {
    testsupport::TempDir dir;
    std::string error;
    const auto config = Load(dir,
                             "listen = 127.0.0.1:0\nlisten = [::1]:8443\nstatistics_path = /in\n"
                             "database = postgresql://u:pw@127.0.0.1:5432/db\ntls_certificate = c.pem\n"
                             "tls_key = /k.pem\ntime_zone = Europe/Berlin\nretain_days = 30\nkeep_raw_mac = yes\n"
                             "dashboard_token = 0123456789abcdef0123\nmax_lines = 100\n",
                             error);
    ASSERT_TRUE(config) << error;
    // A repeated `listen` adds an address, whereas a repeated time_zone is refused in the test
    // below.
    ASSERT_EQ(config->listen.size(), 2u);
    // The brackets only part an IPv6 host from its port: the host is kept without them and Text()
    // puts them back.
    EXPECT_EQ(config->listen[1].host, "::1");
    EXPECT_EQ(config->listen[1].Text(), "[::1]:8443");
    EXPECT_EQ(config->statisticsPath, "/in");
    EXPECT_TRUE(config->UsesPostgres());
    // The relative c.pem is taken from the configuration file's folder; the absolute /k.pem stays
    // as written.
    EXPECT_EQ(config->tlsCertificate, dir.str() + "/c.pem");
    EXPECT_EQ(config->tlsKey, "/k.pem");
    EXPECT_EQ(config->timeZone, "Europe/Berlin");
    EXPECT_EQ(config->retainDays, 30);
    EXPECT_TRUE(config->keepRawMac);
    EXPECT_EQ(config->maxLines, 100u);
}

// Several cases sit just beside an accepted value: 65536 is one past the highest port, `true`
// stands where `yes` is accepted, and Listen differs from a known key only by its capital.
TEST(CollectorConfigTest, RefusesWhatItDoesNotUnderstand) {
    const std::pair<const char*, const char*> cases[] = {
        {"Listen = 127.0.0.1:1\n", "unknown key"},
        {"colour = blue\n", "unknown key"},
        {"just words\n", "not a \"key = value\" line"},
        {"time_zone = UTC\ntime_zone = UTC\n", "given twice"},
        {"listen = ::1:80\n", "not allowed"},
        {"listen = 127.0.0.1:65536\n", "not allowed"},
        {"time_zone = Mars/Olympus\n", "not allowed"},
        {"time_zone = ../../etc/passwd\n", "not allowed"},
        {"keep_raw_mac = true\n", "not allowed"},
        {"dashboard_token = short\n", "not allowed"},
        {"statistics_path = no-slash\n", "not allowed"},
        {"max_lines = -1\n", "not allowed"},
        {"tls_certificate = c.pem\n", "go together"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        testsupport::TempDir dir;
        std::string error;
        EXPECT_FALSE(Load(dir, text, error));
        // The reason is checked too, so a text refused on other grounds does not pass.
        EXPECT_NE(error.find(why), std::string::npos) << error;
    }
}

TEST(CollectorConfigTest, ErrorsNeverShowTheToken) {
    testsupport::TempDir dir;
    std::string error;
    // This token is refused, as `short` is above, which yields a message that could have quoted
    // it.
    EXPECT_FALSE(Load(dir, "dashboard_token = s3cr3t\n", error));
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
}

}  // namespace
}  // namespace collector
