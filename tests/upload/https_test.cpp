// CHttpClient over https checks the server certificate against the trusted authorities and the
// host name: a server on 127.0.0.1 whose certificate the test makes is refused unless its
// issuer is trusted (through SSL_CERT_FILE or SSL_CERT_DIR, OpenSSL's own variables) and it
// names 127.0.0.1.
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "support/Process.h"
#include "support/RunBound.h"
#include "support/TempDir.h"
#include "support/TestAccounts.h"
#include "support/TlsTestServer.h"
#include "upload/CHttpClient.h"
#include "upload/UploadFixture.h"

namespace {

using testsupport::Identity;
using testsupport::TlsTestServer;

TEST_F(UploadTest, HttpsRefusesAServerWhoseCertificateIsNotTrusted) {
    const Identity selfSigned = Identity::Make("127.0.0.1", "IP:127.0.0.1", nullptr, false);
    TlsTestServer tls(selfSigned);
    WriteSettings(tls.Url());
    CHttpClient client(SettingsUrl());
    std::string reply = "left over";

    EXPECT_EQ(client.Post("[\"x\"]\n", reply, 5000, 3), CHttpClient::kFailed);
    tls.Finish();

    EXPECT_EQ(reply, "");
    EXPECT_EQ(tls.connections, 1);
    EXPECT_FALSE(tls.handshakeCompleted);
    EXPECT_EQ(tls.received, "");
}

// Where the trust store has the test's authority: OpenSSL's own variables name the bundle file
// (SSL_CERT_FILE) and the folder of certificates under hashed names (SSL_CERT_DIR).
enum class Trust {
    System,  // neither is set: the system's store, which does not know the authority
    File,    // the bundle file is the authority's certificate
    Folder,  // the folder holds it under its hashed name; the bundle file is missing
    Bundle,  // the bundle holds another authority and then it; the folder is empty
    Others,  // both hold another authority only
};

struct CertificateCase {
    const char* name;
    const char* altNames;  // of the server's certificate, issued by the test's authority
    long validToSeconds;
    Trust trust;
    bool accepted;
};

void PrintTo(const CertificateCase& c, std::ostream* os) { *os << c.name; }

class HttpsCertificateTest : public UploadTest, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(HttpsCertificateTest, AcceptsOnlyATrustedCertificateForTheHost) {
    const CertificateCase& c = GetParam();
    const Identity authority = Identity::Make("Tallybook Test Authority", nullptr, nullptr, true);
    const Identity server = Identity::Make("collector", c.altNames, &authority, false, -60, c.validToSeconds);
    const Identity other = Identity::Make("Another Test Authority", nullptr, nullptr, true);
    const std::filesystem::path authorityFile = temp_.path() / "authority.pem";
    const std::filesystem::path otherFile = temp_.path() / "other.pem";
    authority.WritePem(authorityFile);
    other.WritePem(otherFile);
    const std::filesystem::path folder = temp_.path() / "hashed";
    std::filesystem::create_directories(folder);
    const auto addToFolder = [&](const Identity& who) {
        char name[16];
        std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(who.cert.get()));
        who.WritePem(folder / name);
    };
    const std::filesystem::path bundle = temp_.path() / "bundle.pem";
    testsupport::WriteFileBytes(bundle,
                                testsupport::ReadFileBytes(otherFile) + testsupport::ReadFileBytes(authorityFile));
    std::optional<std::string> file;
    std::optional<std::string> dir;
    switch (c.trust) {
        case Trust::System: break;
        case Trust::File: file = authorityFile.string(); break;
        case Trust::Folder:
            addToFolder(authority);
            file = (temp_.path() / "missing.pem").string();
            dir = folder.string();
            break;
        case Trust::Bundle:
            file = bundle.string();
            dir = folder.string();
            break;
        case Trust::Others:
            addToFolder(other);
            file = otherFile.string();
            dir = folder.string();
            break;
    }
    testsupport::ScopedEnv trustFile("SSL_CERT_FILE", file);
    testsupport::ScopedEnv trustFolder("SSL_CERT_DIR", dir);

    TlsTestServer tls(server);
    WriteSettings(tls.Url());
    CHttpClient client(SettingsUrl());
    std::string reply = "left over";
    const int result = client.Post("[\"x\"]\n", reply, 5000, 3);
    tls.Finish();

    EXPECT_EQ(tls.connections, 1) << "a refused certificate is not tried again";
    if (c.accepted) {
        EXPECT_EQ(result, CHttpClient::kDone);
        EXPECT_EQ(reply, "success");
        EXPECT_EQ(tls.received.rfind("POST /docshift/actionid HTTP/1.1\r\n", 0), 0u) << tls.received;
        EXPECT_NE(tls.received.find("\r\nHost: 127.0.0.1:" + std::to_string(tls.port()) + "\r\n"), std::string::npos);
    } else {
        EXPECT_EQ(result, CHttpClient::kFailed);
        EXPECT_EQ(reply, "");
        EXPECT_FALSE(tls.handshakeCompleted);
        EXPECT_EQ(tls.received, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, HttpsCertificateTest,
    ::testing::Values(CertificateCase{"UnknownIssuer", "IP:127.0.0.1", 3600, Trust::System, false},
                      CertificateCase{"TrustedIssuer", "IP:127.0.0.1", 3600, Trust::File, true},
                      CertificateCase{"TrustedByHashedName", "IP:127.0.0.1", 3600, Trust::Folder, true},
                      CertificateCase{"TrustedFurtherInTheBundle", "IP:127.0.0.1", 3600, Trust::Bundle, true},
                      CertificateCase{"OnlyOtherIssuersTrusted", "IP:127.0.0.1", 3600, Trust::Others, false},
                      CertificateCase{"WrongHostName", "IP:127.0.0.2,DNS:collector.tallybook.invalid", 3600,
                                      Trust::File, false},
                      CertificateCase{"Expired", "IP:127.0.0.1", -30, Trust::File, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole runs of the built program over https. The program loads its TLS part from its own
// folder in a build tree; a copy of the program in a folder of the test's stands alone there,
// with what the case plants beside it (or above it). Every run ends within the upload's bound,
// exits 0 and keeps its row unless the upload succeeded.
struct PartSite {
    std::filesystem::path folder;           // holds the copy of the program
    const testsupport::TestAccount* other;  // an account that is neither root nor the runner
    std::filesystem::path Part() const { return folder / "tallybook-tls.so"; }
    // A copy of the built part at `to`, as the build made it (owner: the test, not writable by others).
    static void CopyBuiltPart(const std::filesystem::path& to) {
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(TALLYBOOK_TLS_PART, to);
    }
    void CutPartTo(std::uintmax_t size) const {
        CopyBuiltPart(Part());
        std::filesystem::resize_file(Part(), size);
    }
    void GiveToOther(const std::filesystem::path& path) const {
        if (::chown(path.c_str(), other->uid(), static_cast<gid_t>(-1)) != 0) throw std::runtime_error("chown failed");
    }
};

struct RunCase {
    const char* name;
    void (*plant)(const PartSite& site);  // null: the program as built, its part beside it
    bool otherAccount;                    // the planting needs PartSite::other
    bool policyTls13;  // OPENSSL_CONF sets MinProtocol TLSv1.3 while the server speaks TLS 1.2 at most
    bool uploaded;
    const char* logged;  // a text of the log entry "CHttpClient::Post cannot load the TLS part: ...", or null
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class HttpsRunTest : public UploadTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(HttpsRunTest, UploadsOnlyThroughASoundTlsPartUnderTheSystemPolicy) {
    const RunCase& c = GetParam();
    std::optional<testsupport::TestAccount> other;
    if (c.otherAccount) {
        if (!testsupport::CanUseTestAccounts()) GTEST_SKIP() << "needs root to make a test account";
        other.emplace("tlspart", nullptr, std::vector<const testsupport::TestGroup*>{});
    }
    const Identity authority = Identity::Make("Tallybook Test Authority", nullptr, nullptr, true);
    const Identity server = Identity::Make("collector", "IP:127.0.0.1", &authority, false);
    const std::filesystem::path authorityFile = temp_.path() / "authority.pem";
    authority.WritePem(authorityFile);
    testsupport::ScopedEnv trust("SSL_CERT_FILE", authorityFile.string());
    TlsTestServer tls(server, c.policyTls13 ? TLS1_2_VERSION : 0);
    WriteSettings(tls.Url());
    dataRoot_.EnableLog();

    std::string program = TALLYBOOK_BINARY;
    if (c.plant != nullptr) {
        const PartSite site{temp_.path() / "alone", other ? &*other : nullptr};
        std::filesystem::create_directories(site.folder);
        // Writable by its owner only, whatever the umask; the case changes what it tests.
        std::filesystem::permissions(site.folder,
                                     std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
        std::filesystem::copy_file(program, site.folder / "tallybook");
        c.plant(site);
        program = (site.folder / "tallybook").string();
    }
    std::map<std::string, std::string> env;
    if (c.policyTls13) {
        const std::filesystem::path conf = temp_.path() / "openssl.cnf";
        testsupport::WriteFileBytes(conf,
                                    "openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_section\n"
                                    "[ssl_section]\nsystem_default = system_default_section\n"
                                    "[system_default_section]\nMinProtocol = TLSv1.3\n");
        env["OPENSSL_CONF"] = conf.string();
    }

    testsupport::ChildProcess run(program, {"-start|17|C01|3f2a9c|7.2.0|demo|user_id"}, env);
    const std::optional<int> status = run.WaitFor(testsupport::kBoundedRunLimit);
    ASSERT_TRUE(status) << "the run still ran after the upload's bound and a generous margin";
    EXPECT_EQ(*status, 0);
    tls.Finish();

    EXPECT_EQ(tls.handshakeCompleted, c.uploaded);
    EXPECT_EQ(StoredRows().size(), c.uploaded ? 0u : 1u) << "rows are kept unless the upload succeeded";
    const std::string log = dataRoot_.LogText();
    const std::string refused = "]CHttpClient::Post cannot load the TLS part: ";
    const std::size_t entry = log.find(refused);
    if (c.logged) {
        ASSERT_NE(entry, std::string::npos) << log;
        const std::string line = log.substr(entry, log.find('\n', entry) - entry);
        EXPECT_NE(line.find(c.logged), std::string::npos) << line;
    } else {
        EXPECT_EQ(entry, std::string::npos) << log;
    }
}

void NothingBeside(const PartSite&) {}
void BuiltPartBeside(const PartSite& site) { PartSite::CopyBuiltPart(site.Part()); }
void TextBeside(const PartSite& site) { testsupport::WriteFileBytes(site.Part(), "not a shared object\n"); }
void PartOfAnotherAccount(const PartSite& site) {
    BuiltPartBeside(site);
    site.GiveToOther(site.Part());
}
void FolderOfAnotherAccount(const PartSite& site) {
    BuiltPartBeside(site);
    site.GiveToOther(site.folder);
}
void PartAnyoneCanWrite(const PartSite& site) {
    BuiltPartBeside(site);
    std::filesystem::permissions(site.Part(), std::filesystem::perms::others_write, std::filesystem::perm_options::add);
}
void FolderAnyoneCanWrite(const PartSite& site) {
    BuiltPartBeside(site);
    std::filesystem::permissions(site.folder, std::filesystem::perms::all);
}
// Any member of the group may be another account: a root:group 0664 part is not root's alone.
void PartItsGroupCanWrite(const PartSite& site) {
    BuiltPartBeside(site);
    std::filesystem::permissions(site.Part(), std::filesystem::perms::group_write, std::filesystem::perm_options::add);
}
void FolderItsGroupCanWrite(const PartSite& site) {
    BuiltPartBeside(site);
    std::filesystem::permissions(site.folder, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
}
void PartCutTo1KiB(const PartSite& site) { site.CutPartTo(1024); }
void PartCutTo8KiB(const PartSite& site) { site.CutPartTo(8 * 1024); }
void PartCutToHalf(const PartSite& site) { site.CutPartTo(std::filesystem::file_size(TALLYBOOK_TLS_PART) / 2); }
void FifoBeside(const PartSite& site) {
    if (::mkfifo(site.Part().c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
}
void LinkToTheBuiltPart(const PartSite& site) {
    std::filesystem::create_symlink(std::filesystem::absolute(TALLYBOOK_TLS_PART), site.Part());
}
void FolderBeside(const PartSite& site) { std::filesystem::create_directory(site.Part()); }
// Where an installed program finds its part, seen from a program that is not installed: a part
// there, even a sound one, is not the program's.
void PartOnlyAtTheInstalledPathAbove(const PartSite& site) {
    PartSite::CopyBuiltPart(site.folder.parent_path() / "lib" / "tallybook" / "tallybook-tls.so");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HttpsRunTest,
    ::testing::Values(RunCase{"WorkingPart", nullptr, false, false, true, nullptr},
                      RunCase{"CopyOfTheBuiltPartBesideACopy", BuiltPartBeside, false, false, true, nullptr},
                      RunCase{"MissingPart", NothingBeside, false, false, false, "no tallybook-tls.so in "},
                      RunCase{"PartOnlyAtTheInstalledPathAbove", PartOnlyAtTheInstalledPathAbove, false, false, false,
                              "no tallybook-tls.so in "},
                      RunCase{"BrokenPart", TextBeside, false, false, false, "is not a shared object of this machine"},
                      RunCase{"PartOfAnotherAccount", PartOfAnotherAccount, true, false, false,
                              "tallybook-tls.so belongs to another account"},
                      RunCase{"FolderOfAnotherAccount", FolderOfAnotherAccount, true, false, false,
                              "/alone belongs to another account"},
                      RunCase{"PartAnyoneCanWrite", PartAnyoneCanWrite, false, false, false, "any account can write "},
                      RunCase{"FolderAnyoneCanWrite", FolderAnyoneCanWrite, false, false, false,
                              "any account can write its folder "},
                      RunCase{"PartItsGroupCanWrite", PartItsGroupCanWrite, false, false, false,
                              "the accounts of its group can write "},
                      RunCase{"FolderItsGroupCanWrite", FolderItsGroupCanWrite, false, false, false,
                              "the accounts of its group can write its folder "},
                      RunCase{"PartCutTo1KiB", PartCutTo1KiB, false, false, false, "is cut short"},
                      RunCase{"PartCutTo8KiB", PartCutTo8KiB, false, false, false, "is cut short"},
                      RunCase{"PartCutToHalf", PartCutToHalf, false, false, false, "is cut short"},
                      RunCase{"FifoAtThePartsName", FifoBeside, false, false, false, "is not a regular file"},
                      RunCase{"LinkAtThePartsName", LinkToTheBuiltPart, false, false, false, "is not a regular file"},
                      RunCase{"FolderAtThePartsName", FolderBeside, false, false, false, "is not a regular file"},
                      RunCase{"SystemPolicyRefusesTheServer", nullptr, false, true, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
