// SPDX-License-Identifier: MIT
// The TLS context that clients share: one for all while the trusted roots
// stay as they are, a new one as soon as their place changes or once a change
// of their files has settled, and new roots in force from then on. A bundle
// caught in the middle of a write is never used while a sound context exists.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "smtp/ClientHarness.h"
#include "smtp/TlsNative.h"
#include "smtp/TlsTransport.h"
#include "smtp/TrustStoreWatch.h"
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
    SmtpChannel a, b;
    a.CreateTlsContext();
    b.CreateTlsContext();
    EXPECT_EQ(TlsClientContext::Shared(), first);
}

// Longer than the time after which a write counts as complete.
void AwaitSettledWrite() {
    std::this_thread::sleep_for(TrustStoreWatch::kSettleTime + std::chrono::milliseconds(100));
}

struct Change {
    const char* name;
    std::function<void(TlsSharedContext&)> apply;
    bool samePlace;                  // the files change, not the variables that name them
    bool setsDirectoryTime = false;  // the change is marked by the directory's time
};

class TlsSharedContextChange : public TlsSharedContext,
                               public ::testing::WithParamInterface<Change> {};

// Every change is read at once. Files changed in place join the roots in
// use until the write has settled, and are then read again alone; another
// place is read alone at once.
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
    if (GetParam().samePlace) {
        AwaitSettledWrite();
        const auto settled = TlsClientContext::Shared();
        EXPECT_NE(settled, after);
        EXPECT_EQ(TlsClientContext::Shared(), settled);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roots, TlsSharedContextChange,
    ::testing::Values(
        Change{"BundleRewritten",
               [](TlsSharedContext& c) {
                   std::ofstream(c.bundle_, std::ios::binary | std::ios::app) << "\n";
               },
               true},
        Change{"BundleTouchedSameSize",
               [](TlsSharedContext& c) {
                   fs::last_write_time(c.bundle_,
                                       fs::last_write_time(c.bundle_) + std::chrono::seconds(5));
               },
               true},
        Change{"FileVariableNamesAnother",
               [](TlsSharedContext& c) { c.file_.emplace("SSL_CERT_FILE", c.otherBundle_); },
               false},
        Change{
            "FileVariableNamesAMissingFile",
            [](TlsSharedContext& c) { c.file_.emplace("SSL_CERT_FILE", c.root_ + "/missing.pem"); },
            false},
        Change{"FileVariableRemoved",
               [](TlsSharedContext& c) { c.file_.emplace("SSL_CERT_FILE", nullptr); }, false},
        Change{"DirectoryVariableNamesAnother",
               [](TlsSharedContext& c) { c.dir_.emplace("SSL_CERT_DIR", c.otherDirectory_); },
               false},
        Change{"CertificateAddedToTheDirectory",
               [](TlsSharedContext& c) {
                   std::ofstream(c.directory_ + "/added.pem") << "x";
                   fs::last_write_time(c.directory_,
                                       fs::last_write_time(c.directory_) + std::chrono::seconds(5));
               },
               true, true}),
    [](const ::testing::TestParamInfo<Change>& p) { return p.param.name; });

// A long-running host: the bundle trusts nothing, a handshake fails; the
// bundle is rewritten in place with the CA, and the next client after the
// write has settled succeeds.
// The failure left nothing behind that the next client would meet.
TEST_F(TlsSharedContext, RootsWrittenLaterApplyToTheNextHandshake) {
    const auto& cert = TestCertificates::Get().Server();
    WriteFile(bundle_, "");
    {
        FakeSmtpServer server;
        server.StartTlsExpectingFailure(cert.certFile, cert.keyFile);
        server.Start();
        SmtpChannel client;
        zqtest::Attach(client, server.Port());
        // A bundle without roots may already fail the context; either way, ERR_TLS.
        EXPECT_EQ(CatchSmtp([&] {
                      client.CreateTlsContext();
                      client.TlsHandshake("localhost", server.Port(), kTlsHandshakeWaitSeconds);
                  }).ErrorId(),
                  ERR_TLS);
        client.CloseSocket();
        ASSERT_TRUE(server.WaitDone());
    }
    WriteFile(bundle_, Ca());
    AwaitSettledWrite();
    for (int round = 0; round < 2; ++round) {
        FakeSmtpServer server;
        server.StartTls(cert.certFile, cert.keyFile).Drain();
        server.Start();
        SmtpChannel client;
        zqtest::Attach(client, server.Port());
        client.CreateTlsContext();
        client.TlsHandshake("localhost", server.Port(), kTlsHandshakeWaitSeconds);
        EXPECT_TRUE(client.HasTlsConnection());
        client.CloseSocket();
        ASSERT_TRUE(server.WaitDone());
        EXPECT_TRUE(server.Errors().empty());
    }
}

// The error a client meets in a handshake with the CA-signed server, 0 for none.
int32_t HandshakeError() {
    const auto& cert = TestCertificates::Get().Server();
    FakeSmtpServer server;
    server.StartTlsExpectingFailure(cert.certFile, cert.keyFile).Drain();
    server.Start();
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    const ECSmtp e = CatchSmtp([&] {
        client.CreateTlsContext();
        client.TlsHandshake("localhost", server.Port(), kTlsHandshakeWaitSeconds);
        THROW_SMTP(ERR_NONE, kNoAdditionalInfo);
    });
    client.CloseSocket();
    server.WaitDone();
    return e.ErrorId();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A bundle replaced by a rename with one of the same size and the old
// modification time kept (`touch -r`): the CA it no longer holds is not
// trusted once the write has settled.
TEST_F(TlsSharedContext, ASameSizeSameTimeReplacementIsNoticed) {
    std::string trusting = Ca();
    std::string other = ReadFile(TestCertificates::Get().SelfSigned().certFile);
    // Text outside the PEM blocks is ignored: both padded to one size.
    const size_t size = std::max(trusting.size(), other.size()) + 16;
    trusting += std::string(size - trusting.size(), '\n');
    other += std::string(size - other.size(), '\n');
    WriteFile(bundle_, trusting);
    EXPECT_EQ(HandshakeError(), ERR_NONE);

    const std::string replacement = root_ + "/replacement.pem";
    WriteFile(replacement, other);
    fs::last_write_time(replacement, fs::last_write_time(bundle_));
    fs::rename(replacement, bundle_);
    ASSERT_EQ(fs::file_size(bundle_), size);
    AwaitSettledWrite();
    EXPECT_EQ(HandshakeError(), ERR_TLS);
}

// A host that appends its CA to the bundle and sends at once: the handshake
// trusts it. A CA taken out of the bundle is distrusted once the write has
// settled.
TEST_F(TlsSharedContext, ACaAppendedIsTrustedAtOnceAndOneRemovedOnceSettled) {
    const std::string other = ReadFile(TestCertificates::Get().SelfSigned().certFile);
    WriteFile(bundle_, other);
    AwaitSettledWrite();
    EXPECT_EQ(HandshakeError(), ERR_TLS);
    std::ofstream(bundle_, std::ios::binary | std::ios::app) << Ca();
    EXPECT_EQ(HandshakeError(), ERR_NONE);
    EXPECT_EQ(HandshakeError(), ERR_NONE);
    WriteFile(bundle_, other);
    AwaitSettledWrite();
    EXPECT_EQ(HandshakeError(), ERR_TLS);
}

// Whether the server's certificate verifies against the context's store.
bool TrustsTheServer(const TlsClientContext& context, X509* certificate) {
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    bool trusted = check != nullptr &&
                   X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(context.Native().Ssl),
                                       certificate, nullptr) == 1 &&
                   X509_verify_cert(check) == 1;
    X509_STORE_CTX_free(check);
    return trusted;
}

// A bundle rewritten in place over and over (truncated, then written in
// pieces, as cp does), each version holding the CA, while 16 threads take the
// shared context for one mail after another: every context they get trusts
// the CA, a half-written bundle never reaches one.
TEST_F(TlsSharedContext, ABundleRewrittenInPlaceWhileThreadsSendIsNeverUsedHalfWritten) {
    const std::string versions[] = {Ca(),
                                    Ca() + ReadFile(TestCertificates::Get().SelfSigned().certFile)};
    std::unique_ptr<BIO, decltype(&BIO_free)> file(
        BIO_new_file(TestCertificates::Get().Server().certFile.c_str(), "r"), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> server(
        PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_TRUE(server);
    ASSERT_TRUE(TrustsTheServer(*TlsClientContext::Shared(), server.get()));

    std::atomic<bool> stop{false};
    std::atomic<int> untrusted{0}, mails{0}, rewrites{0};
    std::thread writer([&] {
        for (int round = 0; !stop.load(); ++round) {
            const std::string& text = versions[round % 2];
            std::ofstream out(bundle_, std::ios::binary | std::ios::trunc);
            for (size_t at = 0; at < text.size(); at += 256) {
                out.write(text.data() + at,
                          static_cast<std::streamsize>(std::min<size_t>(256, text.size() - at)));
                out.flush();
            }
            out.close();
            rewrites.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<std::thread> senders;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 0; i < 16; ++i) {
        senders.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                if (!TrustsTheServer(*TlsClientContext::Shared(), server.get())) {
                    untrusted.fetch_add(1);
                }
                mails.fetch_add(1);
            }
        });
    }
    for (std::thread& t : senders) t.join();
    stop = true;
    writer.join();
    EXPECT_EQ(untrusted.load(), 0) << "of " << mails.load() << " mails";
    EXPECT_GT(rewrites.load(), 20);
    // Once the writes have stopped and settled, the last version is read and kept.
    AwaitSettledWrite();
    const auto settled = TlsClientContext::Shared();
    EXPECT_TRUE(TrustsTheServer(*settled, server.get()));
    EXPECT_EQ(TlsClientContext::Shared(), settled);
}

}  // namespace
