#include "upload/UploadFixture.h"

#include "files/InstallSettings.h"
#include "files/LogFormat.h"
#include "store/zr_StatisticDB.h"
#include "support/SampleHit.h"
#include "upload/StatisticsUrl.h"

UploadTest::UploadTest() { WriteSettings(server_.Url()); }

void UploadTest::TearDown() { zr_StatisticDB::ReleaseInstance(); }

void UploadTest::WriteSettings(const std::optional<std::string>& statisticsUrl) {
    std::string text =
        "password_seed = A3E71C05-92FB-7E\n"
        "password_key = 3C9A51E07D24B86F1E0A9C4D72B5F813\n"
        "password_iv = Tallybook-IV-16c\n";
    if (statisticsUrl) text += "statistics_url = " + *statisticsUrl + "\n";
    testsupport::WriteFileBytes(temp_.path() / "tallybook.conf", text);
}

std::string UploadTest::SettingsUrl() { return StatisticsUrl(InstallSettings::Load()); }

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

std::string UploadTest::Entry(const std::string& message) { return "]" + message + LogLineEnd(); }
