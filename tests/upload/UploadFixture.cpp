/*
 * Writes the settings file and wraps the store singleton for the upload tests. Construction points
 * statistics_url at the fixture's own server, and a test may call WriteSettings again to redirect
 * it. SettingsUrl and Send load the settings on each call, so a rewrite counts from the next call
 * on. Inserts and reads go through the store's shared instance, which TearDown releases.
 */
#include "upload/UploadFixture.h"

#include "files/InstallSettings.h"
#include "files/LogFormat.h"
#include "store/zr_StatisticDB.h"
#include "support/SampleHit.h"
#include "upload/StatisticsUrl.h"
#include "upload/UploadCycle.h"

UploadTest::UploadTest() { WriteSettings(server_.Url()); }

// Runs before the fixture's members are destroyed, so the store is released while temp_ and
// dataRoot_ still exist.
void UploadTest::TearDown() { zr_StatisticDB::ReleaseInstance(); }

void UploadTest::WriteSettings(const std::optional<std::string>& statisticsUrl) {
    std::string text =
        "password_seed = A3E71C05-92FB-7E\n"
        "password_key = 3CBF460552A9D71A36695B5DDF21ED0A\n"
        "password_iv = Tallybook-IV-16c\n";
    if (statisticsUrl) text += "statistics_url = " + *statisticsUrl + "\n";
    testsupport::WriteFileBytes(temp_.path() / "tallybook.conf", text);
}

std::string UploadTest::SettingsUrl() { return StatisticsUrl(InstallSettings::Load()); }

bool UploadTest::Send() { return SendHITStatis(*zr_StatisticDB::GetInstance(), InstallSettings::Load()); }

// A failed ASSERT_TRUE returns from this helper, not from the calling test, which goes on with
// fewer rows.
void UploadTest::StoreHits(int count) {
    for (int i = 1; i <= count; ++i) {
        std::string tag(1, 'h');
        tag += std::to_string(i);
        ASSERT_TRUE(zr_StatisticDB::GetInstance()->InstallStatisOperationTable(testsupport::TaggedHit(tag)));
    }
}

std::vector<HitStatis> UploadTest::StoredRows() {
    return zr_StatisticDB::GetInstance()->SelectStatisOperationTable(1000000);
}

// The bracket and the line end pin both ends of the message: Entry("abc") does not match a line
// that ends in "]abcd".
std::string UploadTest::Entry(const std::string& message) { return "]" + message + LogLineEnd(); }

void UploadTest::ExpectPostAsSent(const testsupport::RecordedRequest& request, const std::string& target,
                                  const std::string& host, const std::string& body) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, target);
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.Header("Host"), host);
    EXPECT_EQ(request.Header("User-Agent"), kExpectedUserAgent);
    EXPECT_EQ(request.HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(request.HeaderCount("Expect"), 0u);
    EXPECT_EQ(request.HeaderCount("Accept"), 0u);
    EXPECT_EQ(request.HeaderCount("Transfer-Encoding"), 0u);
    EXPECT_EQ(request.HeaderCount("Proxy-Authorization"), 0u);
    // Compared as a bool so that a mismatch prints the size instead of both bodies.
    EXPECT_TRUE(request.body == body) << "body of " << request.body.size() << " bytes differs";
}
