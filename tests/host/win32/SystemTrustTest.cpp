// SPDX-License-Identifier: MIT
// ZQEmail.dll trusts what Windows trusts: a host whose server's CA is in no
// store is refused; once the host adds the CA to the ROOT store, the next
// mail of the same process goes, with no reload. The library's own checks
// still hold on a chain the system trusts (the server's name, the security
// level), and SSL_CERT_FILE or SSL_CERT_DIR keep the host's own choice of
// trust. Each case uses the test's throwaway CA and takes it out of the
// store again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/HostSupport.h"
#include "support/AiosmtpdServer.h"
#include "support/FakeSmtpServer.h"
#include "support/ScopedEnv.h"
#include "support/SmtpScripts.h"
#include "support/TestCertificates.h"

namespace {

using hosttest::Deliver;
using hosttest::HostLibrary;
using hosttest::LogWatch;
using hosttest::MailSettings;
using hosttest::Wide;
using ::testing::HasSubstr;
using zqtest::AiosmtpdOptions;
using zqtest::AiosmtpdServer;
using zqtest::CertificatePair;
using zqtest::FakeSmtpServer;
using zqtest::ScopedEnv;
using zqtest::SmtpServerMode;
using zqtest::TestCertificates;

const HostLibrary& Library() {
    const HostLibrary& library = HostLibrary::Built();
    if (library.handle == nullptr) throw std::runtime_error("cannot load " ZQ_LIBRARY_PATH);
    return library;
}

std::vector<unsigned char> DerOf(const std::string& pemFile) {
    std::vector<unsigned char> der;
    BIO* file = BIO_new_file(pemFile.c_str(), "r");
    X509* certificate =
        file != nullptr ? PEM_read_bio_X509(file, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(file);
    const int length = certificate != nullptr ? i2d_X509(certificate, nullptr) : 0;
    if (length > 0) {
        der.resize(static_cast<size_t>(length));
        unsigned char* at = der.data();
        i2d_X509(certificate, &at);
    }
    X509_free(certificate);
    if (der.empty()) throw std::runtime_error("cannot read " + pemFile);
    return der;
}

// A certificate in one of the current user's system stores ("ROOT",
// "Disallowed") while the object lives, added as a host adds it: the store is
// opened, the certificate added, the change committed (Wine writes a system
// store's changes to the registry only then, or when its last handle goes)
// and the store closed.
class StoreEntry {
public:
    StoreEntry(const wchar_t* storeName, const std::string& pemFile)
        : storeName_(storeName), der_(DerOf(pemFile)) {
        const HCERTSTORE store = ::CertOpenSystemStoreW(0, storeName_);
        const bool added =
            store != nullptr &&
            ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(),
                                               static_cast<DWORD>(der_.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr) &&
            ::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        const DWORD error = ::GetLastError();
        if (store != nullptr) ::CertCloseStore(store, 0);
        if (!added) {
            throw std::runtime_error("cannot add the certificate to the store, error " +
                                     std::to_string(error));
        }
    }
    // The prefix keeps no test certificate.
    ~StoreEntry() {
        const HCERTSTORE store = ::CertOpenSystemStoreW(0, storeName_);
        if (store == nullptr) return;
        const PCCERT_CONTEXT wanted = ::CertCreateCertificateContext(
            X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
        const PCCERT_CONTEXT found =
            wanted != nullptr ? ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                             CERT_FIND_EXISTING, wanted, nullptr)
                              : nullptr;
        if (found != nullptr) ::CertDeleteCertificateFromStore(found);  // frees `found`
        if (wanted != nullptr) ::CertFreeCertificateContext(wanted);
        ::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        ::CertCloseStore(store, 0);
    }
    StoreEntry(const StoreEntry&) = delete;
    StoreEntry& operator=(const StoreEntry&) = delete;

private:
    const wchar_t* storeName_;
    std::vector<unsigned char> der_;
};

// Every case trusts what the system trusts: neither variable is set (the
// host suite sets both for its other cases).
class SystemTrust : public ::testing::Test {
protected:
    ScopedEnv noFile_{"SSL_CERT_FILE", nullptr};
    ScopedEnv noDirectory_{"SSL_CERT_DIR", nullptr};

    static const std::string& CaFile() { return TestCertificates::Get().CaFile(); }
};

// A STARTTLS server with `cert`, that delivers what it is sent.
AiosmtpdOptions DeliveringServer(const CertificatePair& cert) {
    AiosmtpdOptions options;
    options.mode = SmtpServerMode::StartTls;
    options.certFile = cert.certFile;
    options.keyFile = cert.keyFile;
    return options;
}

ResultCode SendTo(const AiosmtpdServer& server, const std::u16string& name) {
    MailSettings settings;
    settings.server = name;
    settings.port = server.Port();
    settings.login = Wide(server.Login());
    settings.password = Wide(server.Password());
    settings.flags = SMTP_FLAG_SSL;
    return Deliver(Library(), settings, u"ops@example.org");
}

// A STARTTLS server whose handshake the client must refuse: it receives no
// command after STARTTLS. Returns the library's log line of the failure.
std::string RefusedSend(const CertificatePair& cert, const std::u16string& name) {
    FakeSmtpServer server;
    zqtest::Greet(server, "250-fake\r\n250 STARTTLS\r\n")
        .ExpectLine("STARTTLS")
        .Send("220 go ahead\r\n")
        .StartTlsExpectingFailure(cert.certFile, cert.keyFile);
    server.Start();
    MailSettings settings;
    settings.server = name;
    settings.port = server.Port();
    settings.flags = SMTP_FLAG_SSL;
    LogWatch log;
    EXPECT_EQ(Deliver(Library(), settings, u"ops@example.org"), ZQ_E_SEND_FAILED);
    EXPECT_TRUE(server.WaitDone());
    EXPECT_FALSE(server.TlsFailures().empty()) << "the handshake was not refused";
    return log.Added();
}

// The additional text of the "SSL problem" line that `log` holds; "<none>"
// when it holds none.
std::string RefusalReason(const std::string& log) {
    for (const std::string& text : hosttest::LogTexts(log)) {
        const size_t problem = text.find("SSL problem, LineNum = ");
        const size_t info = text.find(", AdditionalInfo = ", problem);
        if (problem != std::string::npos && info != std::string::npos) {
            return text.substr(info + std::strlen(", AdditionalInfo = "));
        }
    }
    return "<none>";
}

TEST_F(SystemTrust, ACaAddedToTheRootStoreIsTrustedAtTheNextMailOfTheProcess) {
    const CertificatePair& cert = TestCertificates::Get().Server();
    EXPECT_THAT(RefusedSend(cert, u"127.0.0.1"), HasSubstr("SSL problem"));
    const StoreEntry root(L"ROOT", CaFile());
    const AiosmtpdServer server(DeliveringServer(cert));
    // An address is the library's to check; a host name the system's and the library's.
    LogWatch log;
    EXPECT_EQ(SendTo(server, u"127.0.0.1"), ZQ_OK) << log.Added();
    EXPECT_EQ(SendTo(server, u"localhost"), ZQ_OK) << log.Added();
    ASSERT_EQ(server.Messages().size(), 2u);
    EXPECT_TRUE(server.Messages()[0].tls);
}

TEST_F(SystemTrust, ARefusalByTheSystemGivesItsReason) {
    const std::string reason =
        RefusalReason(RefusedSend(TestCertificates::Get().Server(), u"localhost"));
    EXPECT_THAT(reason, ::testing::StartsWith("unable to get local issuer certificate; "
                                              "Windows refused the chain: "));
}

// On a chain the system trusts, what the library checks itself still fails
// a server, in OpenSSL's words as on Linux.
struct OwnCheckCase {
    const char* what;
    const CertificatePair& (*cert)();
    std::u16string name;
    const char* reason;
};

class SystemTrustOwnChecks : public SystemTrust,
                             public ::testing::WithParamInterface<OwnCheckCase> {};

TEST_P(SystemTrustOwnChecks, StillRefuseTheServer) {
    const OwnCheckCase& c = GetParam();
    const StoreEntry root(L"ROOT", CaFile());
    EXPECT_EQ(RefusalReason(RefusedSend(c.cert(), c.name)), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemTrustOwnChecks,
    ::testing::Values(
        OwnCheckCase{"AnotherNameForAnAddress",
                     []() -> const CertificatePair& { return TestCertificates::Get().OtherHost(); },
                     u"127.0.0.1", "IP address mismatch"},
        // The system's policy checks a host name too, and refuses first.
        OwnCheckCase{"AnotherNameForAHostName",
                     []() -> const CertificatePair& { return TestCertificates::Get().OtherHost(); },
                     u"localhost",
                     "unable to get local issuer certificate; Windows refused the chain: "
                     "CERT_E_CN_NO_MATCH"},
        OwnCheckCase{
            "A1024BitServerKey",
            []() -> const CertificatePair& { return TestCertificates::Get().RsaServer(1024); },
            u"127.0.0.1", "EE certificate key too weak"},
        // Wine refuses the signature itself; the security level would too.
        OwnCheckCase{
            "ASha1SignedServerCertificate",
            []() -> const CertificatePair& { return TestCertificates::Get().Sha1Server(); },
            u"127.0.0.1",
            "unable to get local issuer certificate; Windows refused the chain: "
            "CERT_TRUST_IS_NOT_SIGNATURE_VALID"}),
    [](const ::testing::TestParamInfo<OwnCheckCase>& p) { return p.param.what; });

// A root on a 1024-bit key, which the system trusts once it is in the ROOT
// store, is below the security level: the chain the system built fails the
// library's own check.
TEST_F(SystemTrust, AWeakRootInTheRootStoreIsRefused) {
    const TestCertificates::OtherCa& weak = TestCertificates::Get().RsaCa(1024);
    const StoreEntry root(L"ROOT", weak.caFile);
    EXPECT_EQ(RefusalReason(RefusedSend(weak.server, u"127.0.0.1")), "CA certificate key too weak");
}

// The host chose its trust: the system's roots are not asked, whatever they hold.
TEST_F(SystemTrust, SslCertFileKeepsTheHostsChoice) {
    const StoreEntry root(L"ROOT", CaFile());
    const ScopedEnv file("SSL_CERT_FILE", TestCertificates::Get().SelfSigned().certFile);
    EXPECT_EQ(RefusalReason(RefusedSend(TestCertificates::Get().Server(), u"127.0.0.1")),
              "unable to get local issuer certificate");
}

// Whether the system's chain engine marks the server's chain distrusted.
bool SystemHonoursDisallowed(const CertificatePair& cert) {
    const std::vector<unsigned char> server = DerOf(cert.certFile);
    PCCERT_CONTEXT context = ::CertCreateCertificateContext(X509_ASN_ENCODING, server.data(),
                                                            static_cast<DWORD>(server.size()));
    HCERTCHAINENGINE engine = nullptr;
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, CycleDetectionModulus) + sizeof(DWORD);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    bool distrusted = false;
    if (context != nullptr && ::CertCreateCertificateChainEngine(&config, &engine) &&
        ::CertGetCertificateChain(engine, context, nullptr, nullptr, &parameters, 0, nullptr,
                                  &chain)) {
        distrusted = (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_EXPLICIT_DISTRUST) != 0;
    }
    if (chain != nullptr) ::CertFreeCertificateChain(chain);
    if (engine != nullptr) ::CertFreeCertificateChainEngine(engine);
    if (context != nullptr) ::CertFreeCertificateContext(context);
    return distrusted;
}

TEST_F(SystemTrust, AServerCertificateInTheDisallowedStoreIsRefused) {
    const CertificatePair& cert = TestCertificates::Get().Server();
    const StoreEntry root(L"ROOT", CaFile());
    const StoreEntry disallowed(L"Disallowed", cert.certFile);
    if (!SystemHonoursDisallowed(cert)) {
        GTEST_SKIP() << "this system's chain engine ignores the Disallowed store (Wine does)";
    }
    EXPECT_THAT(RefusalReason(RefusedSend(cert, u"127.0.0.1")),
                HasSubstr("CERT_TRUST_IS_EXPLICIT_DISTRUST"));
}

}  // namespace
