// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>

#include "smtp/ClientHarness.h"
#include "smtp/MessageComposer.h"
#include "smtp/SocketWait.h"
#include "support/FakeSmtpServer.h"
#include "support/SmtpScripts.h"
#include "support/TestSystem.h"

namespace {

using zqtest::CatchSmtp;
using zqtest::FakeSmtpServer;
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
    SmtpChannel client;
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
    SmtpChannel client;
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
    SmtpChannel client;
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
    SmtpChannel client;
    zqtest::Attach(client, server.Port(), 4096);
    const SmtpCommandEntry row = TestRow(CMD_DATA_BLOCK, 0, ERR_DATA_BLOCK, 10);
    client.TransmitText(text, &row);
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_TRUE(server.Transcript() == text)
        << "transcript of " << server.Transcript().size() << " bytes differs";
}

// A text given in pieces (as its quoted-printable form is) comes out in the
// same data form wherever it is cut, a CR LF or a line start included, and
// whether or not the data buffer fills up in the middle of it.
TEST(Transport, DataFormIsTheSameWhereverItsTextIsCut) {
    const std::string text = "a.\r\n.b\rc\n\r\n.\r";
    const std::string dataForm = "a.\r\n..b\r\nc\r\n\r\n..\r\n";
    const std::string filler(kSmtpDataBufferSize - 1 - 5, 'f');
    std::string expected;
    FakeSmtpServer server;
    server.Drain();
    server.Start();
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    const SmtpCommandEntry row = TestRow(CMD_DATA_BLOCK, 0, ERR_DATA_BLOCK);
    for (const bool nearlyFull : {false, true}) {
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            if (nearlyFull) {
                client.QueueData(filler.data(), filler.size(), &row);
                expected += filler;
            }
            DataFormState state;
            ChannelDataSink sink(client, &row);
            WriteDataForm(text.data(), cut, state, sink);
            WriteDataForm(text.data() + cut, text.size() - cut, state, sink);
            client.FlushQueuedData(&row);
            expected += dataForm;
        }
    }
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Transcript() == expected)
        << "transcript of " << server.Transcript().size() << " bytes differs";
}

// The send meets a reset whose error has already been read, so it gets EPIPE;
// the process keeps SIGPIPE at its default action, and a signal would end it.
TEST(Transport, AResetWhileSendingIsASendFailureNotASignal) {
    if (!zqtest::sys::HasPosixSignalsAndDescriptors()) {
        GTEST_SKIP() << "SIGPIPE exists on POSIX only (and the case reads a reset's pending "
                        "socket error)";
    }
    zqtest::SetSigpipeDefault();
    FakeSmtpServer server;
    server.Reset();
    server.Start();
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    ASSERT_TRUE(zqtest::AwaitResetAndClearError(static_cast<int>(client.GetSocket())));
    const SmtpCommandEntry row = TestRow(CMD_DATA_BLOCK, 0, ERR_DATA_BLOCK);
    client.ComposeLine("DATA\r\n");
    ECSmtp e = CatchSmtp([&] { client.FlushSendBuf(&row); });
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
    SmtpChannel client;
    zqtest::Attach(client, server.Port(), 4096);
    const SmtpCommandEntry row = TestRow(CMD_DATA_BLOCK, 0, ERR_DATA_BLOCK, 1);
    ECSmtp e = CatchSmtp([&] { client.TransmitText(std::string(4 << 20, 's'), &row); });
    EXPECT_EQ(e.ErrorId(), ERR_SERVER_NOT_RESPONDING);
}

// poll() rather than select(): a descriptor above 1024 must work like any other.
TEST(Transport, ASocketAboveDescriptor1024SendsAndReceives) {
    if (!zqtest::sys::HasPosixSignalsAndDescriptors()) {
        GTEST_SKIP() << "descriptors above 1024 exist on POSIX only";
    }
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
    SmtpChannel client;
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
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    const zqtest::RowLines lines = zqtest::SendALineUnderEveryRow(client);
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript(), lines.wire);
    EXPECT_EQ(debug.All(), lines.debug);
}

TEST(Transport, ExchangeSendsTheLineAndAwaitsTheReply) {
    FakeSmtpServer server;
    server.ExpectLine("MAIL FROM:<me@x.test>").Send("250 2.1.0 ok\r\n").Drain();
    server.Start();
    zqtest::DebugCapture debug;
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    client.Exchange(CMD_MAIL_FROM, "MAIL FROM:<me@x.test>\r\n");
    EXPECT_STREQ(client.RecvBufText(), "250 2.1.0 ok\r\n");
    EXPECT_STREQ(client.SendBufText(), "MAIL FROM:<me@x.test>\r\n");
    // The command, then the server's reply line, marked.
    EXPECT_EQ(debug.All(), "MAIL FROM:<me@x.test>\r\n<-- 250 2.1.0 ok\r\n");
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty());
}

TEST(Transport, ALineTooLongForSendBufIsRefusedBeforeAnythingIsSent) {
    FakeSmtpServer server;
    server.Drain();
    server.Start();
    SmtpChannel client;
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
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    const SmtpCommandEntry row = TestRow(CMD_DATA_BLOCK, 0, ERR_DATA_BLOCK);
    const std::string text("body\0more\r\n", 11);
    EXPECT_EQ(CatchSmtp([&] { client.TransmitText(text, &row); }).ErrorId(), ERR_DATA_BLOCK);
    EXPECT_EQ(CatchSmtp([&] { client.ComposeLine(text); }).ErrorId(), ERR_DATA_BLOCK);
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Transcript(), "");
}

// A listener whose accept queue is full drops the SYN, so the connect stays
// in progress until the connect wait ends. ERR_CONNECT_TIMEOUT has no text.
TEST(Transport, AConnectThatStaysInProgressEndsAfterTheConnectWait) {
    zqtest::FullListener listener;
    ASSERT_TRUE(listener.Full());
    zqtest::SessionClient client;
    client.SetConnectionWaits(1, 1);
    ECSmtp e = CatchSmtp([&] {
        client.Connect("127.0.0.1", listener.Port(), SECURITY_PLAIN, false, nullptr, nullptr);
    });
    EXPECT_EQ(e.ErrorId(), ERR_CONNECT_TIMEOUT);
    EXPECT_TRUE(std::regex_match(
        e.Describe(), std::regex("Undefined error id, LineNum = \\d+, AdditionalInfo = NULL")))
        << e.Describe();
    EXPECT_EQ(client.GetSocket(), platform::INVALID_SOCKET);
}

TEST(Transport, CloseSocketLeavesTheClientWithoutAConnection) {
    FakeSmtpServer server;
    server.Drain();
    server.Start();
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    client.CloseSocket();
    EXPECT_EQ(client.GetSocket(), platform::INVALID_SOCKET);
    client.CloseSocket();  // a second close does nothing
    ASSERT_TRUE(server.WaitDone());
}

// A reply trickled a byte every 0.2 s would take 6 s; the row's 1 s bounds
// the whole reply, not each byte's wait.
TEST(Transport, ATrickledReplyEndsAfterTheRowsReceiveTimeout) {
    FakeSmtpServer server;
    server.Trickle("250-" + std::string(26, 'x'), 200);
    server.Start();
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    const SmtpCommandEntry row = TestRow(CMD_EHLO, 250, ERR_REPLY_EHLO, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CatchSmtp([&] { client.AwaitReply(&row); }).ErrorId(), ERR_SERVER_NOT_RESPONDING);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

// A reply may come after the socket's own wait, set shorter by an earlier
// step, has ended: it is still read within its own step's time-out.
TEST(Transport, AReplyAfterAnEarlierShorterWaitIsReadWithinItsOwnTimeout) {
    FakeSmtpServer server;
    zqtest::Greet(server).Pause(2500).Send("250 late\r\n").StaySilent(20000);
    server.Start();
    zqtest::SessionClient session;
    session.Connect("127.0.0.1", server.Port(), SECURITY_PLAIN, false, nullptr, nullptr);
    SmtpChannel& client = session.Channel;
    const SmtpCommandEntry shortRow = TestRow(CMD_EHLO, 250, ERR_REPLY_EHLO, 1);
    EXPECT_EQ(CatchSmtp([&] { client.AwaitReply(&shortRow); }).ErrorId(),
              ERR_SERVER_NOT_RESPONDING);
    const SmtpCommandEntry longRow = TestRow(CMD_EHLO, 250, ERR_REPLY_EHLO, 10);
    client.AwaitReply(&longRow);
    EXPECT_STREQ(client.RecvBufText(), "250 late\r\n");
}

}  // namespace

namespace {

long SecondsLeft(const WaitDeadline& deadline) {
    const platform::TIMEVAL left = deadline.Remaining();
    return left.tv_sec + (left.tv_usec > 0 ? 1 : 0);
}

}  // namespace

// A write of message data is given up one send time-out after the last
// byte the socket took, within one time-out for each SendBuf-sized piece:
// bytes sent move the end of the wait to one time-out from now, never past
// the whole write's bound, and never pile up credit for later; an ordinary
// deadline never moves.
TEST(Transport, ADeadlineFromProgressCountsFromTheLastByteSent) {
    const WaitDeadline onePiece = WaitDeadline::FromProgress(100, kSmtpMaxText, kSmtpMaxText);
    EXPECT_TRUE(onePiece.FromLastProgress());
    EXPECT_EQ(SecondsLeft(onePiece), 100);
    onePiece.Sent(10 * kSmtpMaxText);
    EXPECT_EQ(SecondsLeft(onePiece), 100);
    const WaitDeadline manyPieces = WaitDeadline::FromProgress(100, 7 * kSmtpMaxText, kSmtpMaxText);
    manyPieces.Sent(3 * kSmtpMaxText + 7);
    EXPECT_EQ(SecondsLeft(manyPieces), 100);
    const WaitDeadline ordinary = WaitDeadline::In(100);
    EXPECT_FALSE(ordinary.FromLastProgress());
    ordinary.Sent(10 * kSmtpMaxText);
    EXPECT_EQ(SecondsLeft(ordinary), 100);
}

namespace {

// MAIL FROM, RCPT TO and DATA, each answered before the next goes.
void OpenDataPhase(SmtpChannel& client) {
    const struct {
        const char* line;
        int32_t command, code, error;
    } steps[] = {{"MAIL FROM:<backup@example.org>\r\n", CMD_MAIL_FROM, 250, ERR_REPLY_MAIL_FROM},
                 {"RCPT TO:<admin@example.org>\r\n", CMD_RCPT_TO, 250, ERR_REPLY_RCPT_TO},
                 {"DATA\r\n", CMD_DATA, 354, ERR_REPLY_DATA}};
    for (const auto& step : steps) {
        const SmtpCommandEntry row = TestRow(step.command, step.code, step.error, 10);
        client.ComposeLine(step.line);
        client.FlushSendBuf(&row);
        client.AwaitReply(&row);
    }
}

FakeSmtpServer& UpToData(FakeSmtpServer& server) {
    return server.ExpectPrefix("MAIL FROM:")
        .Send("250 ok\r\n")
        .ExpectPrefix("RCPT TO:")
        .Send("250 ok\r\n")
        .ExpectLine("DATA")
        .Send("354 go ahead\r\n");
}

}  // namespace

// A server that stops reading after its 354 while a 21 MB body goes out:
// once the socket buffers are full nothing moves, and the send ends one data
// time-out (2 s here) after the last byte the socket took, not one for each
// piece taken before (which came to hours).
TEST(Transport, AServerThatStopsReadingAfter354EndsOneDataTimeoutAfterTheLastProgress) {
    FakeSmtpServer server;
    UpToData(server).Pause(60000);
    server.Start();
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    OpenDataPhase(client);
    const SmtpCommandEntry dataRow = TestRow(CMD_DATA_BLOCK, 0, ERR_DATA_BLOCK, 2);
    const std::string body = NumberedText(21 * 1024 * 1024);
    const auto start = std::chrono::steady_clock::now();
    const ECSmtp e = CatchSmtp([&] {
        client.QueueData(body.data(), body.size(), &dataRow);
        client.FlushQueuedData(&dataRow);
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.ErrorId(), ERR_SERVER_NOT_RESPONDING);
    EXPECT_EQ(e.AdditionalInfo(), "NULL");
    EXPECT_GE(elapsed, std::chrono::seconds(2));
    // The time the body takes to fill the buffers, plus the one time-out.
    EXPECT_LT(elapsed, std::chrono::seconds(15));
    client.CloseSocket();
}

// A server that reads slowly but steadily, through small socket buffers: the
// body takes several data time-outs in all and is delivered whole, since the
// socket never stays full for one.
TEST(Transport, AServerThatReadsSlowlyButSteadilyGetsTheWholeBody) {
    constexpr int kBuffer = 8192;
    constexpr size_t kBody = 48 * kBuffer;
    FakeSmtpServer::Options options;
    options.socketBufferBytes = kBuffer;
    FakeSmtpServer server(options);
    UpToData(server);
    for (size_t read = 0; read < kBody; read += kBuffer) {
        server.ReadBytes(std::min<size_t>(kBuffer, kBody - read)).Pause(60);
    }
    server.Send("250 accepted\r\n").StaySilent(5000);
    server.Start();
    SmtpChannel client;
    zqtest::Attach(client, server.Port(), kBuffer);
    OpenDataPhase(client);
    const SmtpCommandEntry dataRow = TestRow(CMD_DATA_BLOCK, 0, ERR_DATA_BLOCK, 1);
    const std::string body = NumberedText(kBody);
    const auto start = std::chrono::steady_clock::now();
    client.QueueData(body.data(), body.size(), &dataRow);
    client.FlushQueuedData(&dataRow);
    // Slower than one data time-out in all, so no single bound for the whole could pass.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    const SmtpCommandEntry end = TestRow(CMD_DATA_END, 250, ERR_MESSAGE_BODY, 10);
    client.AwaitReply(&end);
    EXPECT_STREQ(client.RecvBufText(), "250 accepted\r\n");
    client.CloseSocket();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::string transcript = server.Transcript();
    EXPECT_EQ(transcript.substr(transcript.find("DATA\r\n") + 6), body);
}
