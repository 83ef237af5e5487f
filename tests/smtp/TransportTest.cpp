#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "smtp/ClientHarness.h"
#include "support/FakeSmtpServer.h"

namespace {

using zqtest::CatchSmtp;
using zqtest::FakeSmtpServer;
using zqtest::TestClient;
using zqtest::TestRow;

// A text whose every position is recognisable, so a lost, doubled or
// reordered piece shows in the comparison.
std::string NumberedText(size_t bytes) {
    std::string text;
    for (size_t i = 0; text.size() < bytes; ++i) {
        text += std::to_string(i) + ",";
    }
    text.resize(bytes);
    return text;
}

TEST(Transport, ABurstFillsRecvBufToTheLastByteAndTheRestWaits) {
    const std::string burst = std::string(kSmtpMaxText, 'a') + "250 ok\r\n";
    FakeSmtpServer server;
    server.Send(burst).StaySilent(20000);
    server.Start();
    TestClient client;
    zqtest::Attach(client, server.Port());
    ASSERT_TRUE(
        zqtest::WaitForBytes(static_cast<int>(client.GetSocket()), static_cast<int>(burst.size())));
    const SmtpCommandEntry row = TestRow(CMD_EHLO, 250, ERR_REPLY_EHLO);
    client.FillRecvBuf(&row);
    EXPECT_EQ(std::strlen(client.RecvBufText()), kSmtpMaxText);
    EXPECT_EQ(std::string(client.RecvBufText()), burst.substr(0, kSmtpMaxText));
    client.FillRecvBuf(&row);
    EXPECT_STREQ(client.RecvBufText(), "250 ok\r\n");
}

TEST(Transport, EachReceiveLeavesOnlyItsOwnBytes) {
    FakeSmtpServer server;
    // The second segment goes only when the client has read the first.
    server.Send("250-one\r\n250-two\r\n")
        .ExpectLine("NEXT")
        .Send("250 three\r\n")
        .StaySilent(20000);
    server.Start();
    TestClient client;
    zqtest::Attach(client, server.Port());
    const SmtpCommandEntry row = TestRow(CMD_EHLO, 250, ERR_REPLY_EHLO);
    client.FillRecvBuf(&row);
    EXPECT_STREQ(client.RecvBufText(), "250-one\r\n250-two\r\n");
    client.ComposeLine("NEXT\r\n");
    client.FlushSendBuf(&row);
    client.FillRecvBuf(&row);
    EXPECT_STREQ(client.RecvBufText(), "250 three\r\n");
}

TEST(Transport, WithoutARowNothingIsSent) {
    FakeSmtpServer server;
    server.Drain();
    server.Start();
    TestClient client;
    zqtest::Attach(client, server.Port());
    const SmtpCommandEntry row = TestRow(CMD_QUIT, 221, ERR_REPLY_QUIT);
    client.ComposeLine("NOOP\r\n");
    client.FlushSendBuf(nullptr);
    client.ComposeLine("QUIT\r\n");
    client.FlushSendBuf(&row);
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript(), "QUIT\r\n");
}

// Tiny socket buffers and a server that is slow to read: send() takes a
// part of each piece at a time, and the server must still get every byte once.
TEST(Transport, PartialSendsDeliverTheWholeTextOnceInOrder) {
    const std::string text = NumberedText(300000);
    FakeSmtpServer::Options options;
    options.socketBufferBytes = 4096;
    FakeSmtpServer server(options);
    server.Pause(300).ReadBytes(text.size()).Drain();
    server.Start();
    TestClient client;
    zqtest::Attach(client, server.Port(), 4096);
    const SmtpCommandEntry row = TestRow(CMD_DATA_BLOCK, 0, ERR_DATA_BLOCK, 10);
    client.TransmitText(text, &row);
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_TRUE(server.Transcript() == text)
        << "transcript of " << server.Transcript().size() << " bytes differs";
}

// The process keeps SIGPIPE at its default action: a signal would end it.
TEST(Transport, AResetWhileSendingIsASendFailureNotASignal) {
    zqtest::SetSigpipeDefault();
    FakeSmtpServer::Options options;
    options.socketBufferBytes = 8192;
    FakeSmtpServer server(options);
    server.ReadBytes(4096).Reset();
    server.Start();
    TestClient client;
    zqtest::Attach(client, server.Port(), 8192);
    const SmtpCommandEntry row = TestRow(CMD_DATA_BLOCK, 0, ERR_DATA_BLOCK, 10);
    ECSmtp e = CatchSmtp([&] { client.TransmitText(std::string(8 << 20, 'r'), &row); });
    EXPECT_EQ(e.ErrorId(), ERR_SEND_FAILED);
    EXPECT_EQ(e.AdditionalInfo(), "NULL");
    EXPECT_TRUE(zqtest::SigpipeAtDefault());
}

TEST(Transport, SilenceWhileTheSocketIsFullEndsAfterTheSendTimeout) {
    FakeSmtpServer::Options options;
    options.socketBufferBytes = 4096;
    FakeSmtpServer server(options);
    server.Pause(5000);
    server.Start();
    TestClient client;
    zqtest::Attach(client, server.Port(), 4096);
    const SmtpCommandEntry row = TestRow(CMD_DATA_BLOCK, 0, ERR_DATA_BLOCK, 1);
    ECSmtp e = CatchSmtp([&] { client.TransmitText(std::string(4 << 20, 's'), &row); });
    EXPECT_EQ(e.ErrorId(), ERR_SERVER_NOT_RESPONDING);
}

// poll() rather than select(): a descriptor above 1024 must work like any other.
TEST(Transport, ASocketAboveDescriptor1024SendsAndReceives) {
    constexpr int kHighFd = 1500;
    if (!zqtest::AllowDescriptor(kHighFd)) {
        GTEST_SKIP() << "RLIMIT_NOFILE hard limit too low";
    }
    FakeSmtpServer server;
    server.ExpectLine("EHLO high")
        .Pause(100)
        .Send("250-high\r\n")
        .Pause(100)
        .Send("250 fd\r\n")
        .Drain();
    server.Start();
    TestClient client;
    ASSERT_EQ(zqtest::MoveDescriptor(zqtest::ConnectLoopback(server.Port()), kHighFd), kHighFd);
    client.AttachSocket(kHighFd);
    client.Exchange(CMD_EHLO, "EHLO high\r\n");
    EXPECT_STREQ(client.RecvBufText(), "250-high\r\n250 fd\r\n");
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
}

// Every command text reaches the debug output, except the credential rows'.
TEST(Transport, DebugOutputShowsCommandTextsButNeverCredentials) {
    FakeSmtpServer server;
    server.Drain();
    server.Start();
    zqtest::DebugCapture debug;
    TestClient client;
    zqtest::Attach(client, server.Port());
    std::string expectedDebug;
    std::string expectedWire;
    for (int32_t command = 0; command < kSmtpCommandCount; ++command) {
        const SmtpCommandEntry row = TestRow(command, 0, 0);
        const std::string text = "text-of-row-" + std::to_string(command) + "\r\n";
        client.ComposeLine(text);
        client.FlushSendBuf(&row);
        expectedWire += text;
        if (command != CMD_AUTH_PLAIN && command != CMD_LOGIN_USER &&
            command != CMD_LOGIN_PASSWORD && command != CMD_DIGEST_RESPONSE) {
            expectedDebug += text;
        }
    }
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript(), expectedWire);
    EXPECT_EQ(debug.All(), expectedDebug);
}

TEST(Transport, ExchangeSendsTheLineAndAwaitsTheReply) {
    FakeSmtpServer server;
    server.ExpectLine("MAIL FROM:<me@x.test>").Send("250 2.1.0 ok\r\n").Drain();
    server.Start();
    zqtest::DebugCapture debug;
    TestClient client;
    zqtest::Attach(client, server.Port());
    client.Exchange(CMD_MAIL_FROM, "MAIL FROM:<me@x.test>\r\n");
    EXPECT_STREQ(client.RecvBufText(), "250 2.1.0 ok\r\n");
    EXPECT_STREQ(client.SendBufText(), "MAIL FROM:<me@x.test>\r\n");
    EXPECT_EQ(debug.All(), "MAIL FROM:<me@x.test>\r\n");
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
}

TEST(Transport, ALineTooLongForSendBufIsRefusedBeforeAnythingIsSent) {
    FakeSmtpServer server;
    server.Drain();
    server.Start();
    TestClient client;
    zqtest::Attach(client, server.Port());
    ECSmtp e = CatchSmtp([&] { client.Exchange(CMD_RCPT_TO, std::string(kSmtpBufferSize, 'l')); });
    EXPECT_EQ(e.ErrorId(), ERR_MESSAGE_TOO_BIG);
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript(), "");
}

TEST(Transport, ATextWithANulByteIsRefusedBeforeAnythingIsSent) {
    FakeSmtpServer server;
    server.Drain();
    server.Start();
    TestClient client;
    zqtest::Attach(client, server.Port());
    const SmtpCommandEntry row = TestRow(CMD_DATA_BLOCK, 0, ERR_DATA_BLOCK);
    const std::string text("body\0more\r\n", 11);
    EXPECT_EQ(CatchSmtp([&] { client.TransmitText(text, &row); }).ErrorId(), ERR_DATA_BLOCK);
    EXPECT_EQ(CatchSmtp([&] { client.ComposeLine(text); }).ErrorId(), ERR_DATA_BLOCK);
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript(), "");
}

TEST(Transport, CloseSocketLeavesTheClientWithoutAConnection) {
    FakeSmtpServer server;
    server.Drain();
    server.Start();
    TestClient client;
    zqtest::Attach(client, server.Port());
    client.CloseSocket();
    EXPECT_EQ(client.GetSocket(), platform::INVALID_SOCKET);
    client.CloseSocket();  // a second close does nothing
    ASSERT_TRUE(server.WaitDone());
}

}  // namespace
