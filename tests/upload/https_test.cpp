// CHttpClient over https checks the server certificate against the trusted authorities and the
// host name: a server on 127.0.0.1 whose certificate the test makes is refused unless its
// issuer is trusted (through SSL_CERT_FILE or SSL_CERT_DIR, OpenSSL's own variables) and it
// names 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <map>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/Process.h"
#include "support/RunBound.h"
#include "support/TempDir.h"
#include "support/TestAccounts.h"
#include "upload/CHttpClient.h"
#include "upload/UploadFixture.h"

namespace {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using ContextPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) throw std::runtime_error("cannot make an extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A key and its certificate, issued by `issuer` (self-signed without one).
struct Identity {
    KeyPtr key;
    CertPtr cert;

    static Identity Make(const char* commonName, const char* altNames, const Identity* issuer, bool authority,
                         long validFromSeconds = -60, long validToSeconds = 3600) {
        Identity made;
        made.key.reset(EVP_EC_gen("P-256"));
        made.cert.reset(X509_new());
        if (!made.key || !made.cert) throw std::runtime_error("cannot make a key");
        X509* cert = made.cert.get();
        static std::atomic<long> serial{1};
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
        X509_gmtime_adj(X509_getm_notBefore(cert), validFromSeconds);
        X509_gmtime_adj(X509_getm_notAfter(cert), validToSeconds);
        X509_set_pubkey(cert, made.key.get());
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                   -1, 0);
        X509* issuerCert = issuer ? issuer->cert.get() : cert;
        X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
        if (authority) {
            AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
            AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            AddExtension(cert, issuerCert, NID_basic_constraints, "CA:FALSE");
            AddExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
        }
        if (altNames) AddExtension(cert, issuerCert, NID_subject_alt_name, altNames);
        if (X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256()) == 0)
            throw std::runtime_error("cannot sign");
        return made;
    }

    void WritePem(const std::filesystem::path& path) const {
        BioPtr out(BIO_new_file(path.string().c_str(), "w"));
        if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) throw std::runtime_error("cannot write PEM");
    }
};

// A TLS server for one connection on 127.0.0.1, answering "success" to what it reads; with
// `highestVersion` (such as TLS1_2_VERSION) it speaks no later protocol.
class TlsTestServer {
public:
    explicit TlsTestServer(const Identity& identity, int highestVersion = 0) {
        context_.reset(SSL_CTX_new(TLS_server_method()));
        if (!context_ || SSL_CTX_use_certificate(context_.get(), identity.cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(context_.get(), identity.key.get()) != 1 ||
            (highestVersion != 0 && SSL_CTX_set_max_proto_version(context_.get(), highestVersion) != 1))
            throw std::runtime_error("cannot set up TLS");

        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { ServeOne(); });
    }

    ~TlsTestServer() {
        Finish();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/docshift/actionid"; }

    // Waits until the one connection was served (or 10 s passed without any).
    void Finish() {
        if (thread_.joinable()) thread_.join();
    }

    int connections = 0;
    bool handshakeCompleted = false;
    std::string received;

private:
    void ServeOne() {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 10000) != 1) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // A client that stalls mid-handshake or mid-request cannot hold the thread (and Finish).
        const timeval limit {10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ++connections;
        SslPtr ssl(SSL_new(context_.get()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) == 1) {
            handshakeCompleted = true;
            char buffer[4096];
            const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (n > 0) received.assign(buffer, static_cast<std::size_t>(n));
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nsuccess";
            SSL_write(ssl.get(), answer, sizeof answer - 1);
            SSL_shutdown(ssl.get());
        }
        ssl.reset();
        ::close(fd);
    }

    ContextPtr context_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(UploadTest, HttpsRefusesAServerWhoseCertificateIsNotTrusted) {
    const Identity selfSigned = Identity::Make("127.0.0.1", "IP:127.0.0.1", nullptr, false);
    TlsTestServer tls(selfSigned);
    WriteSettings(tls.Url());
    CHttpClient client;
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
    CHttpClient client;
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
    std::filesystem::path folder;                  // holds the copy of the program
    const testsupport::TestAccount* other;         // an account that is neither root nor the runner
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
    bool otherAccount;                     // the planting needs PartSite::other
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
    ::testing::Values(
        RunCase{"WorkingPart", nullptr, false, false, true, nullptr},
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
        RunCase{"FolderAnyoneCanWrite", FolderAnyoneCanWrite, false, false, false, "any account can write its folder "},
        RunCase{"PartCutTo1KiB", PartCutTo1KiB, false, false, false, "is cut short"},
        RunCase{"PartCutTo8KiB", PartCutTo8KiB, false, false, false, "is cut short"},
        RunCase{"PartCutToHalf", PartCutToHalf, false, false, false, "is cut short"},
        RunCase{"FifoAtThePartsName", FifoBeside, false, false, false, "is not a regular file"},
        RunCase{"LinkAtThePartsName", LinkToTheBuiltPart, false, false, false, "is not a regular file"},
        RunCase{"FolderAtThePartsName", FolderBeside, false, false, false, "is not a regular file"},
        RunCase{"SystemPolicyRefusesTheServer", nullptr, false, true, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
