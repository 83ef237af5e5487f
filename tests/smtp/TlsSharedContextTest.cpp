// The TLS context that clients share: one for all while the trusted roots
// stay as they are, a new one as soon as their place or their files change,
// and new roots in force from the next handshake on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "smtp/ClientHarness.h"
#include "smtp/TlsTransport.h"
#include "support/FakeSmtpServer.h"
#include "support/RaisedErrors.h"
#include "support/ScopedEnv.h"
#include "support/TestCertificates.h"
#include "support/TestSystem.h"

namespace {

namespace fs = std::filesystem;
using zqtest::CatchSmtp;
using zqtest::FakeSmtpServer;
using zqtest::ScopedEnv;
using zqtest::TestCertificates;
using zqtest::TestClient;

// A directory of its own per test: a bundle file, a second one, and a
// certificate directory, trusted through the variables for the test's scope.
class TlsSharedContext : public ::testing::Test {
public:
    TlsSharedContext()
        : root_(TestCertificates::Get().Directory() + "/shared-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          bundle_(root_ + "/bundle.pem"),
          otherBundle_(root_ + "/other.pem"),
          directory_(root_ + "/certs"),
          otherDirectory_(root_ + "/other-certs") {
        fs::create_directories(directory_);
        fs::create_directories(otherDirectory_);
        WriteFile(bundle_, Ca());
        WriteFile(otherBundle_, Ca());
        file_.emplace("SSL_CERT_FILE", bundle_);
        dir_.emplace("SSL_CERT_DIR", directory_);
    }
    ~TlsSharedContext() override { fs::remove_all(root_); }

    static std::string Ca() {
        std::ifstream in(TestCertificates::Get().CaFile(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    std::string root_, bundle_, otherBundle_, directory_, otherDirectory_;
    std::optional<ScopedEnv> file_, dir_;
};

TEST_F(TlsSharedContext, ClientsShareOneContextWhileNothingChanges) {
    const auto first = TlsClientContext::Shared();
    EXPECT_EQ(TlsClientContext::Shared(), first);
    TestClient a, b;
    a.CreateTlsContext();
    b.CreateTlsContext();
    EXPECT_EQ(TlsClientContext::Shared(), first);
}

struct Change {
    const char* name;
    std::function<void(TlsSharedContext&)> apply;
    bool setsDirectoryTime = false;  // the change is marked by the directory's time
};

class TlsSharedContextChange : public TlsSharedContext,
                               public ::testing::WithParamInterface<Change> {};

TEST_P(TlsSharedContextChange, GivesANewContext) {
    if (GetParam().setsDirectoryTime && !zqtest::sys::CanSetDirectoryTime()) {
        GTEST_SKIP() << "the change is marked by setting the directory's time, which this "
                        "C runtime cannot do";
    }
    const auto before = TlsClientContext::Shared();
    GetParam().apply(*this);
    const auto after = TlsClientContext::Shared();
    EXPECT_NE(after, before);
    EXPECT_EQ(TlsClientContext::Shared(), after);
}

INSTANTIATE_TEST_SUITE_P(
    Roots, TlsSharedContextChange,
    ::testing::Values(
        Change{"BundleRewritten",
               [](TlsSharedContext& c) {
                   std::ofstream(c.bundle_, std::ios::binary | std::ios::app) << "\n";
               }},
        Change{"BundleTouchedSameSize",
               [](TlsSharedContext& c) {
                   fs::last_write_time(c.bundle_, fs::last_write_time(c.bundle_) +
                                                      std::chrono::seconds(5));
               }},
        Change{"FileVariableNamesAnother",
               [](TlsSharedContext& c) {
                   c.file_.emplace("SSL_CERT_FILE", c.otherBundle_);
               }},
        Change{"FileVariableRemoved",
               [](TlsSharedContext& c) {
                   c.file_.emplace("SSL_CERT_FILE", nullptr);
               }},
        Change{"DirectoryVariableNamesAnother",
               [](TlsSharedContext& c) {
                   c.dir_.emplace("SSL_CERT_DIR", c.otherDirectory_);
               }},
        Change{"CertificateAddedToTheDirectory",
               [](TlsSharedContext& c) {
                   std::ofstream(c.directory_ + "/added.pem") << "x";
                   fs::last_write_time(c.directory_, fs::last_write_time(c.directory_) +
                                                         std::chrono::seconds(5));
               },
               true}),
    [](const ::testing::TestParamInfo<Change>& p) { return p.param.name; });

// A long-running host: the bundle trusts nothing, a handshake fails; the
// bundle is rewritten in place with the CA, and the next client succeeds.
// The failure left nothing behind that the next client would meet.
TEST_F(TlsSharedContext, RootsWrittenLaterApplyToTheNextHandshake) {
    const auto& cert = TestCertificates::Get().Server();
    WriteFile(bundle_, "");
    {
        FakeSmtpServer server;
        server.StartTlsExpectingFailure(cert.certFile, cert.keyFile);
        server.Start();
        TestClient client;
        zqtest::Attach(client, server.Port());
        client.SetServer("localhost", server.Port(), true);
        // A bundle without roots may already fail the context; either way, ERR_TLS.
        EXPECT_EQ(CatchSmtp([&] {
                      client.CreateTlsContext();
                      client.TlsHandshake();
                  }).ErrorId(),
                  ERR_TLS);
        client.CloseSocket();
        ASSERT_TRUE(server.WaitDone());
    }
    WriteFile(bundle_, Ca());
    for (int round = 0; round < 2; ++round) {
        FakeSmtpServer server;
        server.StartTls(cert.certFile, cert.keyFile).Drain();
        server.Start();
        TestClient client;
        zqtest::Attach(client, server.Port());
        client.SetServer("localhost", server.Port(), true);
        client.CreateTlsContext();
        client.TlsHandshake();
        EXPECT_TRUE(client.HasTlsConnection());
        client.CloseSocket();
        ASSERT_TRUE(server.WaitDone());
        EXPECT_TRUE(server.Errors().empty());
    }
}

}  // namespace
