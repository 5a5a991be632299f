// libtallybook over https inside a host process: the library loads the TLS part beside itself
// (the test program, its host, has none beside it) and uploads to a loopback collector whose
// certificate a test authority issued.
#include <gtest/gtest.h>
#include <tallybook.h>

#include "support/RunFixture.h"
#include "support/TempDir.h"
#include "support/TlsTestServer.h"

namespace {

class LibraryHttps : public e2e::RunFixture {};

TEST_F(LibraryHttps, UploadsThroughThePartBesideTheLibrary) {
    const testsupport::Identity authority =
        testsupport::Identity::Make("Tallybook Test Authority", nullptr, nullptr, true);
    const testsupport::Identity collector = testsupport::Identity::Make("collector", "IP:127.0.0.1", &authority, false);
    const std::filesystem::path authorityFile = dir.path() / "authority.pem";
    authority.WritePem(authorityFile);
    testsupport::ScopedEnv trust("SSL_CERT_FILE", authorityFile.string());
    testsupport::TlsTestServer tls(collector);
    SetStatisticsUrl(tls.Url());
    root.EnableLog();

    tallybook* tb = nullptr;
    ASSERT_EQ(tallybook_open(settingsPath.c_str(), &tb), TALLYBOOK_OK);
    ASSERT_EQ(tallybook_record(tb, "-start|over-tls|C01|3f2a9c|7.2.0|lib|user_id"), TALLYBOOK_OK);
    EXPECT_EQ(tallybook_close(tb, 20000), TALLYBOOK_OK);
    tls.Finish();

    std::string log;
    for (const std::string& message : LogMessages()) log += message + "\n";
    EXPECT_TRUE(tls.handshakeCompleted) << log;
    EXPECT_EQ(tls.received.rfind("POST /docshift/actionid HTTP/1.1\r\n", 0), 0u) << tls.received;
    EXPECT_TRUE(StoredHits().empty()) << "the row stays unless the collector answered success";
}

}  // namespace
