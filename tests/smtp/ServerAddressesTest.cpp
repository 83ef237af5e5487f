// SPDX-License-Identifier: MIT
// Every address of the server: IPv6 literals, bare and in brackets, names
// with several addresses tried in staggered attempts (IPv4 first), TLS checked against an
// IPv6 address, and the DIGEST-MD5 digest-uri of an IPv6 peer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "codec/Base64.h"
#include "smtp/ClientHarness.h"
#include "support/DigestMd5Server.h"
#include "support/FakeSmtpServer.h"
#include "support/HostsFile.h"
#include "support/LoopbackPorts.h"
#include "support/RaisedErrors.h"
#include "support/SmtpScripts.h"
#include "support/TestCertificates.h"

namespace {

using zqtest::FakeSmtpServer;
using zqtest::Greet;
using zqtest::kGreeting;
using zqtest::QuitAndClose;
using zqtest::RaisedBy;

// A fake server on `address` (and `port`, 0: any); null when the system
// cannot listen there (no IPv6 loopback).
std::unique_ptr<FakeSmtpServer> ServerOn(const std::string& address, uint16_t port = 0) {
    FakeSmtpServer::Options options;
    options.address = address;
    options.port = port;
    try {
        return std::make_unique<FakeSmtpServer>(options);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Greeting, EHLO, and the QUIT the client's destructor says.
void ScriptSession(FakeSmtpServer& server) {
    Greet(server, "250 fake\r\n");
    QuitAndClose(server);
    server.Start();
}

// Connects in plain text without authentication and closes again.
void ConnectAndQuit(const std::string& server, uint16_t port) {
    zqtest::SessionClient smtp;
    EXPECT_NO_THROW(smtp.Connect(server.c_str(), port, SECURITY_PLAIN, false, nullptr, nullptr));
    EXPECT_TRUE(smtp.IsEhloDone());
}

void ExpectServed(FakeSmtpServer& server) {
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

class Ipv6Literal : public ::testing::TestWithParam<const char*> {};

TEST_P(Ipv6Literal, ReachesAServerOnTheIpv6Loopback) {
    const std::unique_ptr<FakeSmtpServer> server = ServerOn("::1");
    if (!server) GTEST_SKIP() << "this system cannot listen on ::1";
    ScriptSession(*server);
    ConnectAndQuit(GetParam(), server->Port());
    ExpectServed(*server);
}

INSTANTIATE_TEST_SUITE_P(BareAndInBrackets, Ipv6Literal, ::testing::Values("::1", "[::1]"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return p.index == 0 ? "Bare" : "InBrackets";
                         });

// Brackets around a dotted IPv4 address are stripped the same way.
TEST(ServerAddresses, ABracketedIpv4AddressIsTheAddress) {
    FakeSmtpServer server;
    ScriptSession(server);
    ConnectAndQuit("[127.0.0.1]", server.Port());
    ExpectServed(server);
}

TEST(ServerAddresses, ANameThatResolvesOnlyToIpv6IsReached) {
    const std::unique_ptr<FakeSmtpServer> server = ServerOn("::1");
    if (!server) GTEST_SKIP() << "this system cannot listen on ::1";
    ScriptSession(*server);
    std::string reason;
    if (!zqtest::RunWithHostsFile(
            "::1 six.zqemail.test\n", [&] { ConnectAndQuit("six.zqemail.test", server->Port()); },
            &reason)) {
        GTEST_SKIP() << "no name of the test's own: " << reason;
    }
    ExpectServed(*server);
}

// The resolver's first address refuses (nothing listens on 127.0.0.1 at the
// server's port); the second, 127.0.0.2, answers.
TEST(ServerAddresses, WhenTheFirstAddressRefusesTheNextIsTried) {
    const std::unique_ptr<FakeSmtpServer> server = ServerOn("127.0.0.2");
    if (!server) GTEST_SKIP() << "this system cannot listen on 127.0.0.2";
    ScriptSession(*server);
    std::vector<platform::SOCKADDR_INET> order;
    std::string reason;
    if (!zqtest::RunWithHostsFile(
            "127.0.0.1 two.zqemail.test\n127.0.0.2 two.zqemail.test\n",
            [&] {
                ASSERT_EQ(platform::ResolveHost("two.zqemail.test", &order), 0);
                ConnectAndQuit("two.zqemail.test", server->Port());
            },
            &reason)) {
        GTEST_SKIP() << "no name of the test's own: " << reason;
    }
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(platform::AddressText(order[0]), "127.0.0.1");
    ExpectServed(*server);
}

// The first address's listener drops the SYN, so its attempt never ends; the
// second starts 250 ms later beside it and answers. With a connection wait of
// 20 s, trying the addresses one after the other would take 20 s.
TEST(ServerAddresses, ASilentFirstAddressCostsAQuarterSecondNotTheWholeWait) {
    zqtest::FullListener silent;
    ASSERT_TRUE(silent.Full());
    const std::unique_ptr<FakeSmtpServer> server = ServerOn("127.0.0.2", silent.Port());
    if (!server) GTEST_SKIP() << "127.0.0.2 at the port of the silent listener is taken";
    ScriptSession(*server);
    std::string reason;
    std::chrono::steady_clock::duration took{};
    if (!zqtest::RunWithHostsFile(
            "127.0.0.1 slow.zqemail.test\n127.0.0.2 slow.zqemail.test\n",
            [&] {
                zqtest::SessionClient smtp;
                smtp.SetConnectionWaits(20, 1);
                const auto start = std::chrono::steady_clock::now();
                EXPECT_NO_THROW(smtp.Connect("slow.zqemail.test", silent.Port(), SECURITY_PLAIN,
                                             false, nullptr, nullptr));
                took = std::chrono::steady_clock::now() - start;
            },
            &reason)) {
        GTEST_SKIP() << "no name of the test's own: " << reason;
    }
    ExpectServed(*server);
    EXPECT_GE(took, std::chrono::milliseconds(240)) << "the second attempt started too early";
    EXPECT_LT(took, std::chrono::seconds(10)) << "the attempts did not overlap";
}

// One connection wait bounds every attempt together. The first address stays
// silent and the second refuses at once: when the wait is over, the error is
// the last address's, as when each was tried in turn.
TEST(ServerAddresses, WhenASilentAndARefusingAddressFailTheLastOnesErrorIsRaised) {
    zqtest::FullListener silent;
    ASSERT_TRUE(silent.Full());
    ECSmtp error(ERR_NONE, 0, "");
    std::chrono::steady_clock::duration took{};
    std::string reason;
    if (!zqtest::RunWithHostsFile(
            "127.0.0.1 half.zqemail.test\n127.0.0.2 half.zqemail.test\n",
            [&] {
                zqtest::SessionClient smtp;
                smtp.SetConnectionWaits(1, 1);
                const auto start = std::chrono::steady_clock::now();
                error = RaisedBy([&] {
                    smtp.Connect("half.zqemail.test", silent.Port(), SECURITY_PLAIN, false, nullptr,
                                 nullptr);
                });
                took = std::chrono::steady_clock::now() - start;
                EXPECT_EQ(smtp.GetSocket(), platform::INVALID_SOCKET);
            },
            &reason)) {
        GTEST_SKIP() << "no name of the test's own: " << reason;
    }
    EXPECT_EQ(error.ErrorId(), ERR_SELECT_FAILED) << error.Describe();
    EXPECT_NE(error.AdditionalInfo().find("optVal = 10061"), std::string::npos)
        << error.AdditionalInfo();
    EXPECT_GE(took, std::chrono::milliseconds(900)) << "the silent attempt was given up early";
}

// The resolver lists ::1 first (RFC 6724 prefers it), yet the IPv4 address
// is tried first and answers; the server on ::1 at the same port sees nothing.
TEST(ServerAddresses, IPv4AddressesComeBeforeIpv6Ones) {
    const std::unique_ptr<FakeSmtpServer> six = ServerOn("::1");
    if (!six) GTEST_SKIP() << "this system cannot listen on ::1";
    const std::unique_ptr<FakeSmtpServer> four = ServerOn("127.0.0.1", six->Port());
    if (!four) GTEST_SKIP() << "127.0.0.1 at the port of the server on ::1 is taken";
    ScriptSession(*four);
    std::vector<platform::SOCKADDR_INET> order;
    std::string reason;
    if (!zqtest::RunWithHostsFile(
            "::1 both.zqemail.test\n127.0.0.1 both.zqemail.test\n",
            [&] {
                ASSERT_EQ(platform::ResolveHost("both.zqemail.test", &order), 0);
                ConnectAndQuit("both.zqemail.test", six->Port());
            },
            &reason)) {
        GTEST_SKIP() << "no name of the test's own: " << reason;
    }
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(platform::AddressText(order[0]), "::1");
    ExpectServed(*four);
    EXPECT_EQ(six->Connections(), 0);
}

// When every address refuses, the last attempt's error is raised, with the
// codes and texts of a single refused address.
TEST(ServerAddresses, WhenEveryAddressRefusesTheLastErrorIsRaised) {
    // Held on 127.0.0.1 without listening; nothing listens on 127.0.0.2 there either.
    const zqtest::RefusingPort refusing;
    const uint16_t port = refusing.Port();
    ASSERT_NE(port, 0);
    ECSmtp error(ERR_NONE, 0, "");
    std::string reason;
    if (!zqtest::RunWithHostsFile(
            "127.0.0.1 none.zqemail.test\n127.0.0.2 none.zqemail.test\n",
            [&] {
                zqtest::SessionClient smtp;
                error = RaisedBy([&] {
                    smtp.Connect("none.zqemail.test", port, SECURITY_PLAIN, false, nullptr,
                                 nullptr);
                });
                EXPECT_EQ(smtp.GetSocket(), platform::INVALID_SOCKET);
            },
            &reason)) {
        GTEST_SKIP() << "no name of the test's own: " << reason;
    }
    EXPECT_TRUE(error.ErrorId() == ERR_CONNECT_FAILED || error.ErrorId() == ERR_SELECT_FAILED)
        << error.Describe();
    if (error.ErrorId() == ERR_SELECT_FAILED) {
        EXPECT_NE(error.AdditionalInfo().find("optVal = 10061"), std::string::npos)
            << error.AdditionalInfo();
    }
}

// An IPv6 address is checked against the certificate's IP entry and not sent
// as SNI; a certificate without it is refused with OpenSSL's reason.
class Ipv6Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zqtest::TrustTestCa(); }
};

TEST_F(Ipv6Tls, AnIpv6AddressIsCheckedAsAnAddressWithoutSni) {
    const zqtest::CertificatePair& cert = zqtest::TestCertificates::Get().Server();
    const std::unique_ptr<FakeSmtpServer> server = ServerOn("::1");
    if (!server) GTEST_SKIP() << "this system cannot listen on ::1";
    server->StartTls(cert.certFile, cert.keyFile);
    ScriptSession(*server);
    {
        zqtest::SessionClient smtp;
        EXPECT_NO_THROW(
            smtp.Connect("[::1]", server->Port(), SECURITY_IMPLICIT_TLS, false, nullptr, nullptr));
        EXPECT_TRUE(smtp.HasTlsConnection());
    }
    ExpectServed(*server);
    EXPECT_EQ(server->TlsServerNames(), std::vector<std::string>{""});
}

TEST_F(Ipv6Tls, ACertificateWithoutTheAddressIsRefusedWithTheReason) {
    const zqtest::CertificatePair& cert = zqtest::TestCertificates::Get().OtherHost();
    const std::unique_ptr<FakeSmtpServer> server = ServerOn("::1");
    if (!server) GTEST_SKIP() << "this system cannot listen on ::1";
    server->StartTlsExpectingFailure(cert.certFile, cert.keyFile);
    server->Start();
    zqtest::SessionClient smtp;
    const ECSmtp error = RaisedBy([&] {
        smtp.Connect("::1", server->Port(), SECURITY_IMPLICIT_TLS, false, nullptr, nullptr);
    });
    EXPECT_EQ(error.ErrorId(), ERR_TLS);
    EXPECT_EQ(error.AdditionalInfo(), "IP address mismatch");
    ASSERT_TRUE(server->WaitDone());
}

// Over IPv6 the digest-uri names the server's address in RFC 5952 form.
TEST(ServerAddresses, DigestMd5OverIpv6NamesTheAddress) {
    std::unique_ptr<FakeSmtpServer> owned = ServerOn("::1");
    if (!owned) GTEST_SKIP() << "this system cannot listen on ::1";
    FakeSmtpServer& server = *owned;
    Greet(server, "250-fake\r\n250 AUTH DIGEST-MD5\r\n")
        .ExpectLine("AUTH DIGEST-MD5")
        .Send("334 " + base64_encode("nonce=\"abc\",qop=\"auth\"") + "\r\n")
        .ReadLine()
        .SendComputed([&server] { return zqtest::DigestRspauthReply(server.Lines().back(), "pw"); })
        .ExpectLine("")
        .Send("235 2.7.0 ok\r\n");
    QuitAndClose(server);
    server.Start();
    {
        zqtest::SessionClient smtp;
        EXPECT_NO_THROW(smtp.Connect("::1", server.Port(), SECURITY_PLAIN, true, "user", "pw"));
    }
    ExpectServed(server);
    const std::vector<std::string> lines = server.Lines();
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(zqtest::ParseDigestDirectives(base64_decode(lines[2]))["digest-uri"], "smtp/::1");
}

}  // namespace
