// SPDX-License-Identifier: MIT
// The envelope pipelined (RFC 2920) to a server that offers PIPELINING: the
// fake server reads every command of a group before it answers any, so a
// client that waited for each reply would stall it. Each reply is judged by
// its own command as in lock-step; a 354 after a refusal is answered by
// closing, with neither a final dot nor a QUIT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp/CSmtp.h"
#include "support/FakeSmtpServer.h"
#include "support/RaisedErrors.h"
#include "support/SmtpScripts.h"
#include "support/TestNames.h"

namespace {

using zqtest::FakeSmtpServer;
using zqtest::Greet;
using zqtest::QuitAndClose;
using zqtest::RaisedBy;

const char* const kPipeliningEhlo = "250-fake\r\n250-8BITMIME\r\n250 PIPELINING\r\n";

// The three recipients' commands as the client writes them, before DATA.
const std::vector<std::string> kEnvelope = {
    "MAIL FROM:<backup@example.org>", "RCPT TO:<admin@example.org>", "RCPT TO:<nobody@example.org>",
    "RCPT TO:<ops@example.org>", "DATA"};

void Fill(CSmtp& smtp, const FakeSmtpServer& server) {
    smtp.SetServer("127.0.0.1", server.Port(), true);
    smtp.SetFromAddress("backup@example.org");
    smtp.PushTo("admin@example.org");
    smtp.PushCc("nobody@example.org");
    smtp.PushCc("ops@example.org");
    smtp.AddBodyLine("hello");
}

// Reads the whole envelope, then answers it in one write.
FakeSmtpServer& EnvelopeAnswered(FakeSmtpServer& server, const std::string& replies) {
    Greet(server, kPipeliningEhlo);
    for (const std::string& line : kEnvelope) server.ExpectLine(line);
    return server.Send(replies);
}

struct Refusal {
    const char* name;
    std::string replies;  // to MAIL FROM, the three RCPT TO and DATA
    int32_t error;
    std::string refusedLine;   // the line the diagnostic quotes as sent
    std::string refusedReply;  // and the reply it quotes
    bool dataAccepted;         // the server answered DATA with 354 after all
};

const Refusal kRefusals[] = {
    {"OneRecipientInTheMiddle",
     "250 ok\r\n250 ok\r\n550 5.1.1 no such user\r\n250 ok\r\n354 go\r\n", ERR_REPLY_RCPT_TO,
     "RCPT TO:<nobody@example.org>\r\n", "550 5.1.1 no such user\r\n", true},
    {"EveryRecipient",
     "250 ok\r\n550 5.1.1 no\r\n550 5.1.1 no such user\r\n550 5.1.1 no\r\n554 5.5.1 no valid "
     "recipients\r\n",
     ERR_REPLY_RCPT_TO, "RCPT TO:<admin@example.org>\r\n", "550 5.1.1 no\r\n", false},
    {"Data", "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n451 4.3.0 try later\r\n", ERR_REPLY_DATA,
     "DATA\r\n", "451 4.3.0 try later\r\n", false},
    {"Sender",
     "550 5.7.1 not you\r\n503 5.5.1 sender first\r\n503 5.5.1 sender first\r\n503 "
     "5.5.1 sender first\r\n503 5.5.1 sender first\r\n",
     ERR_REPLY_MAIL_FROM, "MAIL FROM:<backup@example.org>\r\n", "550 5.7.1 not you\r\n", false},
};

class PipelinedRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(PipelinedRefusal, RaisesTheFirstRefusalAsLockStepDoesAndDeliversNothing) {
    const Refusal& refusal = GetParam();
    FakeSmtpServer server;
    EnvelopeAnswered(server, refusal.replies);
    if (refusal.dataAccepted) {
        server.Drain();  // the client must close: no dot, no QUIT
    } else {
        QuitAndClose(server);
    }
    server.Start();
    CSmtp smtp;
    Fill(smtp, server);
    const ECSmtp error = RaisedBy([&] { smtp.SendMail(); });
    EXPECT_EQ(error.ErrorId(), refusal.error) << error.Describe();
    EXPECT_NE(error.AdditionalInfo().find("RecvBuf = " + refusal.refusedReply +
                                          ", SendBuf = " + refusal.refusedLine),
              std::string::npos)
        << error.AdditionalInfo();
    // The refused command's address and reply travel with the failure, as in lock-step.
    const size_t open = refusal.refusedLine.find('<');
    const std::string address =
        open == std::string::npos
            ? std::string()
            : refusal.refusedLine.substr(open + 1, refusal.refusedLine.find('>') - open - 1);
    EXPECT_EQ(error.Failure().Address, address);
    EXPECT_EQ(error.Failure().ReplyCode, std::stoi(refusal.refusedReply.substr(0, 3)));
    EXPECT_EQ(smtp.Channel().GetSocket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::string transcript = server.Transcript();
    const std::string afterData = transcript.substr(transcript.find("DATA\r\n") + 6);
    EXPECT_EQ(afterData, refusal.dataAccepted ? "" : "QUIT\r\n") << transcript;
}

INSTANTIATE_TEST_SUITE_P(Table, PipelinedRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& row) { return std::string(row.param.name); });

// A line among the group's replies that is no SMTP reply ends the wait at
// once, as in lock-step, instead of waiting out the reply's time-out.
TEST(Pipelining, ALineThatIsNoReplyEndsTheWaitAtOnce) {
    FakeSmtpServer server;
    EnvelopeAnswered(server, "250 ok\r\nHTTP/1.1 400 Bad Request\r\n");
    QuitAndClose(server);
    server.Start();
    CSmtp smtp;
    Fill(smtp, server);
    const ECSmtp error = RaisedBy([&] { smtp.SendMail(); });
    EXPECT_EQ(error.ErrorId(), ERR_UNDEFINED_RESPONSE) << error.Describe();
    EXPECT_EQ(error.Failure().Step, ZQ_STEP_RCPT_TO);
    ASSERT_TRUE(server.WaitDone());
}

// The envelope in one write, the message with the final dot and the QUIT in
// another; the dot's 250 decides, the 221 ends the session.
TEST(Pipelining, EnvelopeInOneWriteAndTheQuitWithTheFinalDot) {
    FakeSmtpServer server;
    EnvelopeAnswered(server, "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n")
        .ReadUntil("\r\n.\r\n")
        .ExpectLine("QUIT")
        .Send("250 2.0.0 queued\r\n221 bye\r\n")
        .Drain();
    server.Start();
    {
        CSmtp smtp;
        Fill(smtp, server);
        smtp.SendMail();
        EXPECT_FALSE(smtp.SessionState().IsEhloDone());  // the QUIT is answered already
        EXPECT_EQ(smtp.Channel().GetSocket(), platform::INVALID_SOCKET);
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::string transcript = server.Transcript();
    EXPECT_EQ(transcript.substr(transcript.size() - 11), "\r\n.\r\nQUIT\r\n");
    EXPECT_EQ(transcript.find("QUIT"), transcript.size() - 6) << "one QUIT only";
}

// A refused message: the error of the final dot, and the QUIT already sent
// is not said again.
TEST(Pipelining, ARefusedMessageRaisesTheDotsErrorWithOneQuit) {
    FakeSmtpServer server;
    EnvelopeAnswered(server, "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n")
        .ReadUntil("\r\n.\r\n")
        .ExpectLine("QUIT")
        .Send("554 5.6.0 refused\r\n221 bye\r\n")
        .Drain();
    server.Start();
    CSmtp smtp;
    Fill(smtp, server);
    EXPECT_EQ(RaisedBy([&] { smtp.SendMail(); }).ErrorId(), ERR_MESSAGE_BODY);
    smtp.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::string transcript = server.Transcript();
    EXPECT_EQ(transcript.find("QUIT"), transcript.size() - 6) << "one QUIT only";
}

// 10,000 recipients: the commands go in groups that SendBuf holds, each group's
// replies read before the next group is written; the server here answers
// each line as it reads it, and the whole mail goes through.
TEST(Pipelining, TenThousandRecipientsGoInGroupsWithoutDeadlock) {
    constexpr int kRecipients = 10000;
    FakeSmtpServer server;
    Greet(server, kPipeliningEhlo).ExpectPrefix("MAIL FROM:").Send("250 ok\r\n");
    for (int i = 0; i < kRecipients; ++i) {
        server.ExpectLine("RCPT TO:<r" + std::to_string(i) + "@example.org>").Send("250 ok\r\n");
    }
    server.ExpectLine("DATA")
        .Send("354 go\r\n")
        .ReadUntil("\r\n.\r\n")
        .ExpectLine("QUIT")
        .Send("250 queued\r\n221 bye\r\n")
        .Drain();
    server.Start();
    {
        CSmtp smtp;
        smtp.SetServer("127.0.0.1", server.Port(), true);
        smtp.SetFromAddress("backup@example.org");
        for (int i = 0; i < kRecipients; ++i) {
            smtp.PushTo(("r" + std::to_string(i) + "@example.org").c_str());
        }
        smtp.AddBodyLine("hello");
        smtp.SendMail();
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

}  // namespace
