// SPDX-License-Identifier: MIT
// The SMTP session against the scripted fake server: connecting, greeting,
// EHLO, STARTTLS, QUIT and the closing rules of the guard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "seams/HostNameSeam.h"
#include "smtp/ClientHarness.h"
#include "support/FakeSmtpServer.h"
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
using zqtest::RefusingPort;

void ConnectPlain(zqtest::SessionClient& smtp, const FakeSmtpServer& server,
                  bool authenticate = true) {
    smtp.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, authenticate, "user", "secret");
}

TEST(SessionTest, RefusedPortFailsAtOnce) {
    const RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    ASSERT_FALSE(refusing.OthersCanBind());
    zqtest::SessionClient smtp;
    const ECSmtp error = RaisedBy([&] {
        smtp.Connect("127.0.0.1", refusing.Port(), SECURITY_PLAIN, true, nullptr, nullptr);
    });
    // Either the connect fails outright or the wait reports the refusal; it is
    // never taken for an established connection, nor waited out. The text is
    // the same on every system: the connect's "would block" (read before the
    // wait can clear it), and the refusal the socket reports.
    if (error.ErrorId() == ERR_SELECT_FAILED) {
        EXPECT_EQ(error.AdditionalInfo(), "WSAGetLastError = 10035, res = 1, optVal = 10061");
    } else {
        EXPECT_EQ(error.ErrorId(), ERR_CONNECT_FAILED) << error.Describe();
    }
    EXPECT_EQ(smtp.GetSocket(), platform::INVALID_SOCKET);
    EXPECT_FALSE(smtp.IsEhloDone());
}

TEST(SessionTest, UnresolvableNameCarriesTheErrorNumber) {
    zqtest::SessionClient smtp;
    // An empty name is neither a dotted address nor a name; the resolver
    // refuses it without asking anyone.
    const ECSmtp error =
        RaisedBy([&] { smtp.Connect("", 2525, SECURITY_PLAIN, true, nullptr, nullptr); });
    EXPECT_EQ(error.ErrorId(), ERR_RESOLVE_SERVER);
    EXPECT_EQ(error.AdditionalInfo(), "11001");
    EXPECT_EQ(smtp.GetSocket(), platform::INVALID_SOCKET);
}

TEST(SessionTest, ConnectGreetsAndSaysEhloWithTheHostName) {
    const zqtest::ScopedHostName host("backup.example.org");
    FakeSmtpServer server;
    server.Send(kGreeting)
        .ExpectLine("EHLO backup.example.org")
        .Send("250-fake\r\n250 8BITMIME\r\n");
    QuitAndClose(server);
    server.Start();
    {
        zqtest::SessionClient smtp;
        EXPECT_NO_THROW(ConnectPlain(smtp, server));
        EXPECT_TRUE(smtp.IsEhloDone());
        EXPECT_NE(smtp.GetSocket(), platform::INVALID_SOCKET);
        // Without it, a text written right after another waits for the
        // server's delayed ACK.
        int32_t noDelay = 0;
        int length = static_cast<int>(sizeof noDelay);
        ASSERT_EQ(
            platform::getsockopt(smtp.GetSocket(), platform::kIpprotoTcp, platform::kTcpNoDelay,
                                 reinterpret_cast<char*>(&noDelay), &length),
            0);
        EXPECT_NE(noDelay, 0);
    }  // the destructor says QUIT
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// EHLO names the machine by its host name when that is a dotted domain name,
// else by the address literal of the connection's local address.
struct EhloNameCase {
    const char* name;
    const char* hostName;
    const char* serverAddress;
    const char* ehlo;
};

class EhloName : public ::testing::TestWithParam<EhloNameCase> {};

TEST_P(EhloName, IsTheDottedHostNameElseTheLocalAddressLiteral) {
    const EhloNameCase& c = GetParam();
    const zqtest::ScopedHostName host(c.hostName);
    FakeSmtpServer::Options options;
    options.address = c.serverAddress;
    std::unique_ptr<FakeSmtpServer> server;
    try {
        server = std::make_unique<FakeSmtpServer>(options);
    } catch (const std::exception&) {
        GTEST_SKIP() << "this system cannot listen on " << c.serverAddress;
    }
    server->Send(kGreeting).ExpectLine(std::string("EHLO ") + c.ehlo).Send("250 fake\r\n");
    QuitAndClose(*server);
    server->Start();
    {
        zqtest::SessionClient smtp;
        EXPECT_NO_THROW(
            smtp.Connect(c.serverAddress, server->Port(), SECURITY_PLAIN, false, nullptr, nullptr));
        EXPECT_EQ(smtp.Session.LocalHostName(), c.hostName);
    }
    ASSERT_TRUE(server->WaitDone());
    EXPECT_TRUE(server->Errors().empty()) << server->Errors().front();
}

INSTANTIATE_TEST_SUITE_P(
    SessionTest, EhloName,
    ::testing::Values(
        EhloNameCase{"DottedOverIpv4", "backup.example.org", "127.0.0.1", "backup.example.org"},
        EhloNameCase{"DottedWithHyphenAndDigits", "pc-07.corp1.test", "127.0.0.1",
                     "pc-07.corp1.test"},
        EhloNameCase{"BareOverIpv4", "vm", "127.0.0.1", "[127.0.0.1]"},
        EhloNameCase{"WindowsNameOverIpv4", "DESKTOP-AB12", "127.0.0.1", "[127.0.0.1]"},
        EhloNameCase{"UnderscoreIsNoDomainName", "build_01.corp.test", "127.0.0.1", "[127.0.0.1]"},
        EhloNameCase{"EmptyOverIpv4", "", "127.0.0.1", "[127.0.0.1]"},
        EhloNameCase{"DottedOverIpv6", "backup.example.org", "::1", "backup.example.org"},
        EhloNameCase{"BareOverIpv6", "vm", "::1", "[IPv6:::1]"}),
    [](const ::testing::TestParamInfo<EhloNameCase>& p) { return p.param.name; });

TEST(SessionTest, DottedDomainNames) {
    for (const char* name : {"a.b", "backup.example.org", "PC-1.Corp.TEST"}) {
        EXPECT_TRUE(IsDottedDomainName(name)) << name;
    }
    for (const char* name : {"", "vm", "DESKTOP-AB12", "build_01.corp", "caf\xC3\xA9.test",
                             "a b.test", "host:25.test", "vm.", ".vm", "a..b", "."}) {
        EXPECT_FALSE(IsDottedDomainName(name)) << name;
    }
}

TEST(SessionTest, GreetingRefusedSendsNoQuit) {
    FakeSmtpServer server;
    server.Send("554 no service here\r\n").Drain();
    server.Start();
    zqtest::SessionClient smtp;
    const ECSmtp error = RaisedBy([&] { ConnectPlain(smtp, server); });
    EXPECT_EQ(error.ErrorId(), ERR_SERVER_NOT_RESPONDING);
    EXPECT_NE(error.AdditionalInfo().find("reply_code = 554"), std::string::npos);
    EXPECT_EQ(smtp.GetSocket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript(), "");
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

TEST(SessionTest, StartTlsNotOfferedQuitsThenCloses) {
    FakeSmtpServer server;
    Greet(server, "250-fake\r\n250 AUTH LOGIN\r\n");
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    const ECSmtp error = RaisedBy([&] {
        smtp.Connect("127.0.0.1", server.Port(), SECURITY_STARTTLS, true, "user", "secret");
    });
    EXPECT_EQ(error.ErrorId(), ERR_STARTTLS_UNSUPPORTED);
    EXPECT_EQ(smtp.GetSocket(), platform::INVALID_SOCKET);
    EXPECT_FALSE(smtp.IsEhloDone());
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// RFC 3207: what the server offered before STARTTLS no longer counts. The
// mechanism comes from the EHLO reply over TLS, which the client keeps while
// later replies pass through RecvBuf.
TEST(SessionTest, TheEhloReplyAfterStartTlsReplacesTheFirst) {
    zqtest::TrustTestCa();
    const zqtest::CertificatePair& cert = zqtest::TestCertificates::Get().Server();
    const std::string secondEhlo = "250-tls\r\n250 AUTH PLAIN\r\n";
    FakeSmtpServer server;
    Greet(server, "250-fake\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n")
        .ExpectLine("STARTTLS")
        .Send("220 go ahead\r\n")
        .StartTls(cert.certFile, cert.keyFile)
        .ExpectPrefix("EHLO ")
        .Send(secondEhlo)
        .ExpectLine("AUTH PLAIN AHVzZXIAc2VjcmV0")
        .Send("235 ok\r\n");
    QuitAndClose(server);
    server.Start();
    {
        zqtest::SessionClient smtp;
        EXPECT_NO_THROW(
            smtp.Connect("127.0.0.1", server.Port(), SECURITY_STARTTLS, true, "user", "secret"));
        EXPECT_EQ(smtp.GetEhloReply(), secondEhlo);
        EXPECT_STREQ(smtp.RecvBufText(), "235 ok\r\n");
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// Mechanism order with and without TLS, over the same offer of all four:
// inside TLS PLAIN with its initial response (one round trip), without TLS
// CRAM-MD5, which keeps the password off the network.
struct OrderCase {
    const char* what;
    int32_t security;
    const char* firstAuthLine;
};

class MechanismOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MechanismOrder, DependsOnTls) {
    const OrderCase& c = GetParam();
    const std::string offer = "250 AUTH LOGIN DIGEST-MD5 CRAM-MD5 PLAIN\r\n";
    FakeSmtpServer server;
    if (c.security == SECURITY_STARTTLS) {
        zqtest::TrustTestCa();
        const zqtest::CertificatePair& cert = zqtest::TestCertificates::Get().Server();
        Greet(server, "250-fake\r\n250-STARTTLS\r\n" + offer)
            .ExpectLine("STARTTLS")
            .Send("220 go ahead\r\n")
            .StartTls(cert.certFile, cert.keyFile)
            .ExpectPrefix("EHLO ")
            .Send("250-tls\r\n" + offer);
    } else {
        Greet(server, "250-fake\r\n" + offer);
    }
    server.ExpectLine(c.firstAuthLine).Send("535 5.7.8 no\r\n");
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    const ECSmtp error = RaisedBy(
        [&] { smtp.Connect("127.0.0.1", server.Port(), c.security, true, "user", "secret"); });
    EXPECT_NE(error.ErrorId(), ERR_NONE);
    smtp.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

INSTANTIATE_TEST_SUITE_P(SessionTest, MechanismOrder,
                         ::testing::Values(OrderCase{"PlainText", SECURITY_PLAIN, "AUTH CRAM-MD5"},
                                           OrderCase{"StartTls", SECURITY_STARTTLS,
                                                     "AUTH PLAIN AHVzZXIAc2VjcmV0"}),
                         [](const auto& row) { return std::string(row.param.what); });

TEST(SessionTest, Reply530ClosesWithoutQuit) {
    FakeSmtpServer server;
    Greet(server, "250-fake\r\n250 AUTH LOGIN\r\n")
        .ExpectLine("AUTH LOGIN")
        .Send("530 5.7.0 Must issue a STARTTLS command first\r\n")
        .Drain();
    server.Start();
    zqtest::SessionClient smtp;
    const ECSmtp error = RaisedBy([&] { ConnectPlain(smtp, server); });
    EXPECT_EQ(error.ErrorId(), ERR_REPLY_AUTH_LOGIN);
    EXPECT_EQ(smtp.GetSocket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript().find("QUIT"), std::string::npos) << server.Transcript();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

TEST(SessionTest, AuthOfferedButNotAskedForIsSkipped) {
    FakeSmtpServer server;
    Greet(server, "250-fake\r\n250 AUTH LOGIN PLAIN\r\n");
    QuitAndClose(server);
    server.Start();
    zqtest::SessionClient smtp;
    EXPECT_NO_THROW(ConnectPlain(smtp, server, false));
    smtp.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

TEST(SessionTest, QuitRefusedInsideCloseConnectionReachesNoCaller) {
    FakeSmtpServer server;
    Greet(server, "250 fake\r\n").ExpectLine("QUIT").Send("500 what QUIT\r\n").Drain();
    server.Start();
    {
        zqtest::SessionClient smtp;
        ASSERT_NO_THROW(ConnectPlain(smtp, server));
        smtp.CloseConnection();
        EXPECT_EQ(smtp.GetSocket(), platform::INVALID_SOCKET);
        // The QUIT failed, so EHLO still counts as done; with the socket gone
        // neither a second close nor the destructor sends anything.
        EXPECT_TRUE(smtp.IsEhloDone());
        smtp.CloseConnection();
    }
    ASSERT_TRUE(server.WaitDone());
    const std::string transcript = server.Transcript();
    EXPECT_EQ(transcript.substr(transcript.find("\r\n") + 2), "QUIT\r\n");
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// ---- No QUIT on a connection whose byte stream failed ------------------------------

// After STARTTLS comes the client's ClientHello: one TLS handshake record.
// Returns the position after it, or npos when the transcript holds none.
size_t EndOfClientHello(const std::string& transcript) {
    const size_t hello = transcript.find("STARTTLS\r\n");
    if (hello == std::string::npos || transcript.size() < hello + 10 + 5 ||
        transcript[hello + 10] != '\x16') {
        return std::string::npos;
    }
    const size_t start = hello + 10;
    const size_t length =
        (static_cast<size_t>(static_cast<unsigned char>(transcript[start + 3])) << 8) |
        static_cast<unsigned char>(transcript[start + 4]);
    return start + 5 + length;
}

TEST(SessionTest, ServerSilentAfterTheClientHelloEndsAfterTheHandshakeWaitWithoutQuit) {
    FakeSmtpServer server;
    Greet(server, "250-fake\r\n250 STARTTLS\r\n")
        .ExpectLine("STARTTLS")
        .Send("220 go ahead\r\n")
        .StaySilent(20000);
    server.Start();
    zqtest::SessionClient smtp;
    smtp.SetConnectionWaits(5, 1);
    const auto start = std::chrono::steady_clock::now();
    const ECSmtp error = RaisedBy([&] {
        smtp.Connect("127.0.0.1", server.Port(), SECURITY_STARTTLS, true, "user", "secret");
    });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error.ErrorId(), ERR_SERVER_NOT_RESPONDING);
    // The one-second handshake wait, not a further wait for a QUIT reply.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_FALSE(smtp.IsConnectionSound());
    EXPECT_EQ(smtp.GetSocket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::string transcript = server.Transcript();
    ASSERT_NE(EndOfClientHello(transcript), std::string::npos);
    EXPECT_EQ(EndOfClientHello(transcript), transcript.size()) << "bytes after the ClientHello";
}

TEST(SessionTest, FailedHandshakeClosesWithoutQuit) {
    FakeSmtpServer server;
    Greet(server, "250-fake\r\n250 STARTTLS\r\n")
        .ExpectLine("STARTTLS")
        .Send("220 go ahead\r\n")
        // Garbage only once the ClientHello has begun: sent with the 220, it
        // would be read (and dropped) with that reply.
        .ReadBytes(5)
        .Send("this is not TLS at all\r\n")
        .StaySilent(20000);
    server.Start();
    zqtest::SessionClient smtp;
    smtp.SetConnectionWaits(5, 1);
    const ECSmtp error = RaisedBy([&] {
        smtp.Connect("127.0.0.1", server.Port(), SECURITY_STARTTLS, true, "user", "secret");
    });
    EXPECT_EQ(error.ErrorId(), ERR_TLS);
    EXPECT_FALSE(smtp.IsConnectionSound());
    ASSERT_TRUE(server.WaitDone());
    // After the ClientHello, at most the client's plain alert records.
    const std::string transcript = server.Transcript();
    size_t at = EndOfClientHello(transcript);
    ASSERT_NE(at, std::string::npos);
    while (at + 5 <= transcript.size()) {
        EXPECT_EQ(transcript[at], '\x15') << "a record other than an alert";
        at += 5 + ((static_cast<size_t>(static_cast<unsigned char>(transcript[at + 3])) << 8) |
                   static_cast<unsigned char>(transcript[at + 4]));
    }
    EXPECT_EQ(at, transcript.size());
}

struct BrokenStreamCase {
    const char* what;
    std::function<void(FakeSmtpServer&)> afterMailFrom;
    std::vector<int32_t> errors;  // any of these
    bool quit;                    // the connection stays sound and is sent a QUIT
};

void PrintTo(const BrokenStreamCase& param, std::ostream* out) { *out << param.what; }

class AfterMailFrom : public ::testing::TestWithParam<BrokenStreamCase> {};

TEST_P(AfterMailFrom, OnlyASoundConnectionIsSentAQuit) {
    const BrokenStreamCase& param = GetParam();
    FakeSmtpServer server;
    Greet(server, "250 fake\r\n").ExpectPrefix("MAIL FROM:");
    param.afterMailFrom(server);
    server.Start();
    zqtest::SessionClient smtp;
    ASSERT_NO_THROW(ConnectPlain(smtp, server, false));
    // A row of its own, so that a silent server is given up after a second.
    const SmtpCommandEntry row =
        zqtest::TestRow(CMD_MAIL_FROM, 250, ERR_REPLY_MAIL_FROM, /*seconds=*/1);
    smtp.Channel.ComposeLine("MAIL FROM:<backup@example.org>\r\n");
    smtp.Channel.FlushSendBuf(&row);
    const ECSmtp error = RaisedBy([&] { smtp.Channel.AwaitReply(&row); });
    EXPECT_THAT(param.errors, ::testing::Contains(error.ErrorId()));
    EXPECT_EQ(smtp.IsConnectionSound(), param.quit);
    zqtest::DebugCapture debug;
    smtp.CloseConnection();  // as the guard of SendMail does
    // A QUIT that was sent shows with the server's answer to it.
    EXPECT_EQ(debug.All(), param.quit ? "QUIT\r\n<-- 221 bye\r\n" : "");
    EXPECT_EQ(smtp.GetSocket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::string transcript = server.Transcript();
    EXPECT_EQ(transcript.substr(transcript.find("MAIL FROM:")),
              std::string("MAIL FROM:<backup@example.org>\r\n") + (param.quit ? "QUIT\r\n" : ""));
}

INSTANTIATE_TEST_SUITE_P(
    SessionTest, AfterMailFrom,
    ::testing::Values(
        BrokenStreamCase{"Silent",
                         [](FakeSmtpServer& s) { s.StaySilent(20000); },
                         {ERR_SERVER_NOT_RESPONDING},
                         false},
        BrokenStreamCase{
            "Closed", [](FakeSmtpServer& s) { s.Close(); }, {ERR_CONNECTION_CLOSED}, false},
        BrokenStreamCase{"Reset",
                         [](FakeSmtpServer& s) { s.Reset(); },
                         {ERR_RECV_FAILED, ERR_CONNECTION_CLOSED},
                         false},
        // A reply that refuses the command leaves the connection sound.
        BrokenStreamCase{"Refused",
                         [](FakeSmtpServer& s) {
                             s.Send("451 try later\r\n").ExpectLine("QUIT").Send("221 bye\r\n");
                             s.Drain();
                         },
                         {ERR_REPLY_MAIL_FROM},
                         true}),
    [](const ::testing::TestParamInfo<BrokenStreamCase>& test) {
        return std::string(test.param.what);
    });

TEST(SessionTest, CloseConnectionOnANewObjectDoesNothing) {
    zqtest::SessionClient smtp;
    smtp.CloseConnection();
    EXPECT_EQ(smtp.GetSocket(), platform::INVALID_SOCKET);
    EXPECT_FALSE(smtp.IsEhloDone());
}

}  // namespace
