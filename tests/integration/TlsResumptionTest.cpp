// SPDX-License-Identifier: MIT
// TLS sessions resumed with a real server (aiosmtpd, which gives TLS 1.3
// tickets): the second handshake with the same server name and port resumes
// the first one's session; another name, another port or a context of other
// trusted roots makes a full handshake.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Platform.h"
#include "smtp/CSmtp.h"
#include "smtp/SocketWait.h"
#include "smtp/TlsTransport.h"
#include "support/AiosmtpdServer.h"
#include "support/TestCertificates.h"

namespace {

using zqtest::AiosmtpdOptions;
using zqtest::AiosmtpdServer;
using zqtest::SmtpServerMode;

class TlsResumption : public ::testing::Test {
protected:
    // The cases open sockets of their own, beside the client objects that
    // start Windows Sockets for themselves.
    static void SetUpTestSuite() {
        zqtest::TrustTestCa();
        platform::WSADATA data;
        ASSERT_EQ(platform::WSAStartup(0x0202, &data), 0);
    }
    static void TearDownTestSuite() { platform::WSACleanup(); }
};

platform::SOCKET ConnectLoopback(uint16_t port) {
    const platform::SOCKET socket = platform::socket(platform::kAfInet, platform::SOCK_STREAM, 0);
    platform::SOCKADDR_IN address{};
    address.sin_family = platform::kAfInet;
    address.sin_port = platform::HostToNetwork16(port);
    address.sin_addr.s_addr = platform::inet_addr("127.0.0.1");
    EXPECT_EQ(platform::connect(socket, &address, sizeof address), 0);
    uint32_t nonBlocking = 1;
    EXPECT_EQ(platform::ioctlsocket(socket, platform::kFionbio, &nonBlocking), 0);
    return socket;
}

// One TLS connection to the server on `port`, whose sessions are kept for
// `name` and `keyPort`; reads the greeting (the server's tickets come before
// it) and reports whether the handshake resumed a session.
bool Resumes(const TlsClientContext& context, const std::string& name, uint16_t port,
             uint16_t keyPort) {
    const platform::SOCKET socket = ConnectLoopback(port);
    bool resumed = false;
    {
        std::unique_ptr<TlsTransport> tls = TlsTransport::Create(context, socket);
        tls->Handshake(name, keyPort, WaitDeadline::In(10));
        char greeting[kSmtpBufferSize];
        tls->Receive(greeting, sizeof greeting, WaitDeadline::In(10));
        EXPECT_EQ(std::string(greeting).rfind("220 ", 0), 0u) << greeting;
        resumed = tls->Resumed();
    }
    platform::closesocket(socket);
    return resumed;
}

TEST_F(TlsResumption, OnlyTheSameNamePortAndRootsResume) {
    AiosmtpdOptions options;
    options.mode = SmtpServerMode::ImplicitTls;
    AiosmtpdServer server(options);
    const uint16_t port = server.Port();
    const std::unique_ptr<TlsClientContext> context = TlsClientContext::Create();

    EXPECT_FALSE(Resumes(*context, "localhost", port, port));
    EXPECT_TRUE(Resumes(*context, "localhost", port, port));
    // The same server would take the ticket: it is not offered under another
    // port or another name (the certificate names 127.0.0.1 too).
    EXPECT_FALSE(Resumes(*context, "localhost", port, static_cast<uint16_t>(port + 1)));
    EXPECT_FALSE(Resumes(*context, "127.0.0.1", port, port));
    // A context of its own, as one built from changed roots is, has no sessions.
    const std::unique_ptr<TlsClientContext> other = TlsClientContext::Create();
    EXPECT_FALSE(Resumes(*other, "localhost", port, port));
}

// One mail through the mail object and the shared context, with STARTTLS
// and AUTH; whether its TLS session was a resumed one.
bool SendStartTlsMail(const AiosmtpdServer& server) {
    CSmtp smtp;
    smtp.SetServer("localhost", server.Port(), true);
    smtp.SetSecurity(SECURITY_STARTTLS);
    smtp.SetUserLogin(server.Login());
    smtp.SetUserPassword(server.Password());
    smtp.SetFromAddress("backup@example.org");
    smtp.PushTo("admin@example.org");
    smtp.AddBodyLine("The backup task finished.");
    smtp.SendMail();
    return smtp.Channel().ResumedTlsSession();
}

// Through the mail object and the shared context: the second mail to a
// server skips the full handshake.
TEST_F(TlsResumption, ASecondMailToTheSameServerResumes) {
    AiosmtpdOptions options;
    options.mode = SmtpServerMode::StartTls;
    AiosmtpdServer server(options);
    EXPECT_FALSE(SendStartTlsMail(server));
    EXPECT_TRUE(SendStartTlsMail(server));
    EXPECT_EQ(server.Messages().size(), 2u) << server.Log();
}

// Every handshake, full or resumed, leaves the session the server issues on
// it for the next one (a TLS 1.3 ticket serves once): of ten mails from one
// process, the server counts every one after the first as resumed.
TEST_F(TlsResumption, EveryMailAfterTheFirstResumes) {
    AiosmtpdOptions options;
    options.mode = SmtpServerMode::StartTls;
    AiosmtpdServer server(options);
    constexpr int kMails = 10;
    for (int i = 0; i < kMails; ++i) SendStartTlsMail(server);
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kMails)) << server.Log();
    int resumed = 0;
    for (const auto& message : messages) resumed += message.tlsResumed ? 1 : 0;
    EXPECT_FALSE(messages.front().tlsResumed);
    EXPECT_GE(resumed, kMails - 1);
}

}  // namespace
