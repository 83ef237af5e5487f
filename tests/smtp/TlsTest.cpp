// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "smtp/ClientHarness.h"
#include "smtp/ScriptedBio.h"
#include "smtp/SocketWait.h"
#include "support/FakeSmtpServer.h"
#include "support/TestCertificates.h"
#include "support/TestSystem.h"

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

using zqtest::CatchSmtp;
using zqtest::CertificatePair;
using zqtest::FakeSmtpServer;
using zqtest::TestCertificates;
using zqtest::TestRow;

class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zqtest::TrustTestCa(); }

    static const CertificatePair& ServerCert() { return TestCertificates::Get().Server(); }

    // Connects `client` to the server and runs the handshake against `serverName`.
    static void Handshake(SmtpChannel& client, const FakeSmtpServer& server,
                          const std::string& serverName = "localhost", int sendBufferBytes = 0,
                          int32_t handshakeWait = kTlsHandshakeWaitSeconds) {
        zqtest::Attach(client, server.Port(), sendBufferBytes);
        client.CreateTlsContext();
        client.TlsHandshake(serverName, server.Port(), handshakeWait);
    }
};

TEST_F(Tls, CarriesAnExchangeAndSendsTheHostNameAsSni) {
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile)
        .Send("220 tls ready\r\n")
        .ExpectLine("EHLO me")
        .Send("250-fake\r\n250 ok\r\n")
        .Drain();
    server.Start();
    zqtest::DebugCapture debug;
    SmtpChannel client;
    Handshake(client, server);
    EXPECT_TRUE(client.HasTlsConnection());
    const SmtpCommandEntry greeting = TestRow(CMD_GREETING, 220, ERR_SERVER_NOT_RESPONDING);
    client.AwaitReply(&greeting);
    EXPECT_STREQ(client.RecvBufText(), "220 tls ready\r\n");
    client.Exchange(CMD_EHLO, "EHLO me\r\n");
    EXPECT_STREQ(client.RecvBufText(), "250-fake\r\n250 ok\r\n");
    // What the handshake agreed, then both sides of the exchange, the
    // server's lines marked.
    const std::vector<std::string> texts = debug.Texts();
    ASSERT_EQ(texts.size(), 4u) << debug.All();
    EXPECT_EQ(texts[0].rfind("TLS: TLSv1.3, cipher TLS_", 0), 0u) << texts[0];
    EXPECT_TRUE(EndsWith(texts[0], ", server certificate subject CN=localhost\r\n")) << texts[0];
    EXPECT_EQ(texts[1] + texts[2] + texts[3],
              "<-- 220 tls ready\r\nEHLO me\r\n<-- 250-fake\r\n<-- 250 ok\r\n");
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_EQ(server.TlsServerNames(), std::vector<std::string>{"localhost"});
}

// An IPv4 address is checked against the certificate's IP entry and not sent as SNI.
TEST_F(Tls, AnIpAddressIsCheckedAsAnAddressWithoutSni) {
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile).Send("220 ok\r\n").Drain();
    server.Start();
    SmtpChannel client;
    Handshake(client, server, "127.0.0.1");
    const SmtpCommandEntry greeting = TestRow(CMD_GREETING, 220, ERR_SERVER_NOT_RESPONDING);
    client.AwaitReply(&greeting);
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_EQ(server.TlsServerNames(), std::vector<std::string>{""});
}

struct RejectedCase {
    const char* name;
    const CertificatePair& (TestCertificates::*cert)() const;
    const char* serverName;
    const char* reason;  // OpenSSL's, in the additional text
};

class TlsRejected : public Tls, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(TlsRejected, HandshakeFailsWithErrTls) {
    const RejectedCase& c = GetParam();
    const CertificatePair& cert = (TestCertificates::Get().*c.cert)();
    FakeSmtpServer server;
    server.StartTlsExpectingFailure(cert.certFile, cert.keyFile);
    server.Start();
    SmtpChannel client;
    ECSmtp e = CatchSmtp([&] { Handshake(client, server, c.serverName); });
    EXPECT_EQ(e.ErrorId(), ERR_TLS);
    EXPECT_EQ(e.AdditionalInfo(), c.reason);
    EXPECT_EQ(e.IdText(), std::string("SSL problem"));
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsRejected,
    ::testing::Values(RejectedCase{"SelfSigned", &TestCertificates::SelfSigned, "localhost",
                                   "self-signed certificate"},
                      RejectedCase{"OtherHost", &TestCertificates::OtherHost, "localhost",
                                   "hostname mismatch"},
                      RejectedCase{"NameNotInCertificate", &TestCertificates::Server,
                                   "mail.zqemail.invalid", "hostname mismatch"},
                      RejectedCase{"AddressNotInCertificate", &TestCertificates::Server,
                                   "127.0.0.2", "IP address mismatch"},
                      RejectedCase{"Sha1Signed", &TestCertificates::Sha1Server, "localhost",
                                   "CA signature digest algorithm too weak"}),
    [](const ::testing::TestParamInfo<RejectedCase>& p) { return p.param.name; });

// Every build refuses what Debian's security level 2 refuses, whatever the
// OpenSSL build's own default: a 1024-bit RSA server key fails, 2048 bits pass.
struct KeySizeCase {
    const char* name;
    int bits;
    bool accepted;
};

class TlsKeySize : public Tls, public ::testing::WithParamInterface<KeySizeCase> {};

TEST_P(TlsKeySize, TheSecurityLevelIsTwoAtLeast) {
    const KeySizeCase& c = GetParam();
    const CertificatePair& cert = TestCertificates::Get().RsaServer(c.bits);
    FakeSmtpServer server;
    if (c.accepted) {
        server.StartTls(cert.certFile, cert.keyFile).Drain();
    } else {
        server.StartTlsExpectingFailure(cert.certFile, cert.keyFile);
    }
    server.Start();
    SmtpChannel client;
    if (c.accepted) {
        Handshake(client, server);
        EXPECT_TRUE(client.HasTlsConnection());
    } else {
        ECSmtp e = CatchSmtp([&] { Handshake(client, server); });
        EXPECT_EQ(e.ErrorId(), ERR_TLS);
        EXPECT_EQ(e.Describe().rfind("SSL problem", 0), 0u) << e.Describe();
    }
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Rsa, TlsKeySize,
                         ::testing::Values(KeySizeCase{"Rsa1024Refused", 1024, false},
                                           KeySizeCase{"Rsa2048Accepted", 2048, true}),
                         [](const ::testing::TestParamInfo<KeySizeCase>& p) {
                             return p.param.name;
                         });

// The rejection above is about the name: the same certificate passes for its own name.
TEST_F(Tls, TheOtherHostCertificatePassesForItsOwnName) {
    const CertificatePair& cert = TestCertificates::Get().OtherHost();
    FakeSmtpServer server;
    server.StartTls(cert.certFile, cert.keyFile).Drain();
    server.Start();
    SmtpChannel client;
    Handshake(client, server, TestCertificates::OtherHostName());
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
}

// A failure before any certificate names the first error on OpenSSL's queue:
// here a server that answers the ClientHello with a plain SMTP greeting.
TEST_F(Tls, AHandshakeWithAPlainTextServerNamesOpenSslsFirstError) {
    FakeSmtpServer server;
    server.ReadBytes(1).Send("220 plain text ESMTP\r\n").Drain();
    server.Start();
    SmtpChannel client;
    ECSmtp e = CatchSmtp([&] { Handshake(client, server); });
    EXPECT_EQ(e.ErrorId(), ERR_TLS);
    EXPECT_EQ(e.AdditionalInfo(), "wrong version number");
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
}

TEST_F(Tls, WithoutAContextTheHandshakeFails) {
    SmtpChannel client;
    EXPECT_EQ(CatchSmtp([&] { client.TlsHandshake("localhost", 25, 1); }).ErrorId(), ERR_TLS);
}

TEST_F(Tls, SplitRecordsAreReadInTwoCalls) {
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile)
        .Send("250-first\r\n")
        .ExpectLine("NEXT")
        .Send("250 second\r\n")
        .StaySilent(20000);
    server.Start();
    SmtpChannel client;
    Handshake(client, server);
    const SmtpCommandEntry row = TestRow(CMD_EHLO, 250, ERR_REPLY_EHLO);
    client.FillRecvBuf(&row);
    EXPECT_STREQ(client.RecvBufText(), "250-first\r\n");
    client.ComposeLine("NEXT\r\n");
    client.FlushSendBuf(&row);
    client.FillRecvBuf(&row);
    EXPECT_STREQ(client.RecvBufText(), "250 second\r\n");
}

struct TlsRefusedCase {
    const char* name;
    std::function<void(FakeSmtpServer&)> script;
    int32_t error;
    bool needsAReset = false;  // the script resets the connection
};

class TlsRefused : public Tls, public ::testing::WithParamInterface<TlsRefusedCase> {};

TEST_P(TlsRefused, AwaitReplyRaises) {
    const TlsRefusedCase& c = GetParam();
    if (c.needsAReset && !zqtest::sys::AbortiveCloseArrivesAsReset()) {
        GTEST_SKIP() << "a close with SO_LINGER 0 reaches the client as a FIN here, not a reset";
    }
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile);
    c.script(server);
    server.Start();
    SmtpChannel client;
    Handshake(client, server);
    const SmtpCommandEntry row = TestRow(CMD_EHLO, 250, ERR_REPLY_EHLO, 1);
    EXPECT_EQ(CatchSmtp([&] { client.AwaitReply(&row); }).ErrorId(), c.error);
}

// A close without the TLS alert counts as a close, exactly like the orderly one.
INSTANTIATE_TEST_SUITE_P(
    Failures, TlsRefused,
    ::testing::Values(
        TlsRefusedCase{"OrderlyClose", [](FakeSmtpServer& s) { s.Close(); }, ERR_CONNECTION_CLOSED},
        TlsRefusedCase{"CloseWithoutAlert", [](FakeSmtpServer& s) { s.CloseWithoutAlert(); },
                       ERR_CONNECTION_CLOSED},
        TlsRefusedCase{"ResetInsteadOfReply", [](FakeSmtpServer& s) { s.Reset(); }, ERR_TLS, true},
        TlsRefusedCase{"Silence", [](FakeSmtpServer& s) { s.StaySilent(20000); },
                       ERR_SERVER_NOT_RESPONDING},
        TlsRefusedCase{
            "MoreThanRecvBufInOneCall",
            [](FakeSmtpServer& s) {
                s.Send(std::string("250-") + std::string(12000, 'x') + "\r\n").StaySilent(20000);
            },
            ERR_OUT_OF_MEMORY},
        TlsRefusedCase{
            "NulInside",
            [](FakeSmtpServer& s) { s.Send(std::string("250 o\0k\r\n", 9)).StaySilent(20000); },
            ERR_UNDEFINED_RESPONSE}),
    [](const ::testing::TestParamInfo<TlsRefusedCase>& p) { return p.param.name; });

// As on a plain connection: the write meets a reset whose error has already
// been read, and the BIO's send must not raise SIGPIPE.
TEST_F(Tls, AResetWhileSendingIsErrTlsNotASignal) {
    if (!zqtest::sys::HasPosixSignalsAndDescriptors()) {
        GTEST_SKIP() << "SIGPIPE exists on POSIX only (and the case reads a reset's pending "
                        "socket error)";
    }
    zqtest::SetSigpipeDefault();
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile).Reset();
    server.Start();
    SmtpChannel client;
    Handshake(client, server);
    ASSERT_TRUE(zqtest::AwaitResetAndClearError(static_cast<int>(client.GetSocket())));
    const SmtpCommandEntry row = TestRow(CMD_DATA_BLOCK, 0, ERR_DATA_BLOCK);
    client.ComposeLine("DATA\r\n");
    EXPECT_EQ(CatchSmtp([&] { client.FlushSendBuf(&row); }).ErrorId(), ERR_TLS);
    EXPECT_TRUE(zqtest::SigpipeAtDefault());
}

// The TLS path keeps the rule of the plain one: credential rows' texts never
// reach the debug output.
TEST_F(Tls, DebugOutputShowsCommandTextsButNeverCredentials) {
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile).Drain();
    server.Start();
    zqtest::DebugCapture debug;
    SmtpChannel client;
    Handshake(client, server);
    const zqtest::RowLines lines = zqtest::SendALineUnderEveryRow(client);
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_EQ(server.Transcript(), lines.wire);
    // The handshake's own line first; no reply was awaited.
    const std::string all = debug.All();
    const size_t handshakeLine = all.find("\r\n") + 2;
    EXPECT_EQ(all.rfind("TLS: ", 0), 0u) << all;
    EXPECT_EQ(all.substr(handshakeLine), lines.debug);
}

// The server takes the connection and the ClientHello but never answers:
// the handshake wait ends after the bound given to the client.
TEST_F(Tls, AHandshakeTheServerNeverAnswersEndsAfterTheHandshakeWait) {
    FakeSmtpServer server;
    server.StaySilent(20000);
    server.Start();
    SmtpChannel client;
    EXPECT_EQ(CatchSmtp([&] { Handshake(client, server, "localhost", 0, 1); }).ErrorId(),
              ERR_SERVER_NOT_RESPONDING);
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_FALSE(server.Transcript().empty());
}

// Each step of the handshake makes progress, a byte every 0.2 s of a record
// that would take an hour: the handshake's one deadline ends it.
TEST_F(Tls, AHandshakeTrickledByTheServerEndsAfterTheHandshakeWait) {
    FakeSmtpServer server;
    // A handshake record header announcing 16384 bytes, then its first bytes.
    server.Trickle(std::string("\x16\x03\x03\x40\x00", 5) + std::string(25, 'h'), 200);
    server.Start();
    SmtpChannel client;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CatchSmtp([&] { Handshake(client, server, "localhost", 0, 1); }).ErrorId(),
              ERR_SERVER_NOT_RESPONDING);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

// A reply trickled over TLS, one record per byte every 0.2 s, ends after the
// row's 1 s for the whole reply.
TEST_F(Tls, ATrickledReplyEndsAfterTheRowsReceiveTimeout) {
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile)
        .Trickle("250-" + std::string(26, 'x'), 200);
    server.Start();
    SmtpChannel client;
    Handshake(client, server);
    const SmtpCommandEntry row = TestRow(CMD_EHLO, 250, ERR_REPLY_EHLO, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CatchSmtp([&] { client.AwaitReply(&row); }).ErrorId(), ERR_SERVER_NOT_RESPONDING);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

// Closing frees the TLS connection without writing a close alert (the
// descriptor may be reused at once), and the client can go on in plain text.
TEST_F(Tls, CloseSocketWritesNoAlertAndLeavesNoTlsState) {
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile)
        .Drain()
        .AcceptNext()
        .ExpectLine("EHLO plain")
        .Send("250 plain\r\n")
        .Drain();
    server.Start();
    SmtpChannel client;
    Handshake(client, server);
    client.CloseSocket();
    EXPECT_FALSE(client.HasTlsConnection());
    zqtest::Attach(client, server.Port());
    client.Exchange(CMD_EHLO, "EHLO plain\r\n");
    EXPECT_STREQ(client.RecvBufText(), "250 plain\r\n");
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_EQ(server.TlsCloseAlerts(), 0);
    EXPECT_EQ(server.Transcript(), "EHLO plain\r\n");
}

TEST_F(Tls, DestroyingTheClientWritesNoAlert) {
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile).Drain();
    server.Start();
    {
        SmtpChannel client;
        Handshake(client, server);
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_EQ(server.TlsCloseAlerts(), 0);
}

// One full TLS exchange: what each of the clients below runs.
void RunTlsClient(const std::string& tag) {
    const CertificatePair& cert = TestCertificates::Get().Server();
    FakeSmtpServer server;
    server.StartTls(cert.certFile, cert.keyFile)
        .Send("220 " + tag + "\r\n")
        .ExpectLine("EHLO " + tag)
        .Send("250 " + tag + "\r\n")
        .Drain();
    server.Start();
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    client.CreateTlsContext();
    client.TlsHandshake("localhost", server.Port(), kTlsHandshakeWaitSeconds);
    const SmtpCommandEntry greeting = TestRow(CMD_GREETING, 220, ERR_SERVER_NOT_RESPONDING, 10);
    client.AwaitReply(&greeting);
    client.Exchange(CMD_EHLO, "EHLO " + tag + "\r\n");
    EXPECT_EQ(std::string(client.RecvBufText()), "250 " + tag + "\r\n");
    client.CloseSocket();
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
}

// The TLS library stays usable: no client tears down its process-wide state.
TEST_F(Tls, TwoClientsOneAfterTheOther) {
    RunTlsClient("first");
    RunTlsClient("second");
}

TEST_F(Tls, SeveralClientsAtOnceOnThreads) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([i] {
            try {
                RunTlsClient("thread" + std::to_string(i));
            } catch (const ECSmtp& e) {
                ADD_FAILURE() << e.Describe();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

// The real TLS transport on a loopback connection to `server`, talking
// through a scripted BIO; the handshake is done and the counts start afresh.
class ScriptedTls {
public:
    explicit ScriptedTls(const FakeSmtpServer& server, int socketBufferBytes = 0)
        : socket_(zqtest::ConnectLoopback(server.Port(), socketBufferBytes)),
          context_(TlsClientContext::Create()),
          transport_(zqtest::ScriptedTlsTransport(*context_, socket_, script_)) {
        transport_->Handshake("localhost", WaitDeadline::In(10));
        script_.ResetCounts();
    }
    ~ScriptedTls() {
        transport_.reset();
        platform::closesocket(socket_);
    }
    ScriptedTls(const ScriptedTls&) = delete;
    ScriptedTls& operator=(const ScriptedTls&) = delete;

    zqtest::BioScript& Script() { return script_; }
    TlsTransport& Transport() { return *transport_; }
    int Fd() const { return static_cast<int>(socket_); }
    void Send(const std::string& text, int32_t waitSeconds) {
        transport_->Send(text.data(), text.size(), WaitDeadline::In(waitSeconds));
    }
    std::string Receive(int32_t waitSeconds) {
        transport_->Receive(buffer_, sizeof buffer_, WaitDeadline::In(waitSeconds));
        return buffer_;
    }

private:
    zqtest::BioScript script_;
    platform::SOCKET socket_;
    std::unique_ptr<TlsClientContext> context_;
    std::unique_ptr<TlsTransport> transport_;
    char buffer_[kSmtpBufferSize] = {};
};

// "Want read" during a write waits for input only. A write set in that wait
// would end it at once on the writable socket, and the loop would spin for
// as long as the server stays silent instead of timing out.
TEST_F(Tls, WantReadDuringAWriteWaitsForInputOnly) {
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile).StaySilent(20000);
    server.Start();
    ScriptedTls tls(server);
    tls.Script().writesWantingRead = 1000000;
    EXPECT_EQ(CatchSmtp([&] { tls.Send("NOOP\r\n", 1); }).ErrorId(), ERR_SERVER_NOT_RESPONDING);
    EXPECT_EQ(tls.Script().writeCalls.load(), 1);
}

TEST_F(Tls, WantReadDuringAWriteGoesOnWhenInputArrives) {
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile)
        .Pause(300)
        .Send("250 early\r\n")
        .ExpectLine("NOOP")
        .Drain();
    server.Start();
    {
        ScriptedTls tls(server);
        tls.Script().writesWantingRead = 1;
        tls.Send("NOOP\r\n", 10);
        EXPECT_EQ(tls.Script().writeCalls.load(), 2);
        EXPECT_EQ(tls.Receive(10), "250 early\r\n");
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_EQ(server.Transcript(), "NOOP\r\n");
}

// "Want write" during a read waits for writability only: with a full send
// buffer and a reply waiting to be read, a read set in that wait would end it
// at once, over and over.
TEST_F(Tls, WantWriteDuringAReadWaitsForWritabilityOnly) {
    FakeSmtpServer::Options options;
    options.socketBufferBytes = 4096;
    FakeSmtpServer server(options);
    server.StartTls(ServerCert().certFile, ServerCert().keyFile)
        .Send("250 waiting\r\n")
        .Pause(5000);
    server.Start();
    ScriptedTls tls(server, 4096);
    ASSERT_TRUE(zqtest::WaitReadable(tls.Fd(), 5000));
    // Fill the send buffer behind the TLS connection's back: not writable now.
    zqtest::FillSendBuffer(tls.Fd());
    tls.Script().readsWantingWrite = 1000000;
    EXPECT_EQ(CatchSmtp([&] { tls.Receive(1); }).ErrorId(), ERR_SERVER_NOT_RESPONDING);
    EXPECT_EQ(tls.Script().readCalls.load(), 1);
}

TEST_F(Tls, WantWriteDuringAReadGoesOnWhenWritable) {
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile)
        .Send("250 ready\r\n")
        .StaySilent(20000);
    server.Start();
    ScriptedTls tls(server);
    tls.Script().readsWantingWrite = 1;
    EXPECT_EQ(tls.Receive(10), "250 ready\r\n");
    EXPECT_EQ(tls.Script().readsWantingWrite.load(), 0);
    // A loop that did not wait would find the socket empty over and over.
    EXPECT_LE(tls.Script().emptyReads.load(), 2);
}

// A socket that takes only a few bytes per call still gets the whole text,
// in order, through TLS.
TEST_F(Tls, ShortWritesStillDeliverTheWholeText) {
    const std::string text = std::string(3000, 'h') + "\r\n";
    FakeSmtpServer server;
    server.StartTls(ServerCert().certFile, ServerCert().keyFile).Drain();
    server.Start();
    {
        ScriptedTls tls(server);
        tls.Script().largestWrite = 7;
        tls.Send(text, 10);
        EXPECT_GT(tls.Script().shortWrites.load(), 100);
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_EQ(server.Transcript(), text);
}

}  // namespace
