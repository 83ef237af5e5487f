// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "smtp/ClientHarness.h"
#include "smtp/SmtpReply.h"
#include "support/FakeSmtpServer.h"

namespace {

using zqtest::CatchSmtp;
using zqtest::FakeSmtpServer;
using zqtest::TestRow;

// A reply of `total` bytes: continuation lines, then "250 end" as the final line.
std::string ReplyOfLength(size_t total) {
    const std::string last = "250 end\r\n";
    std::string reply;
    while (reply.size() + last.size() < total) {
        const size_t room = total - last.size() - reply.size();
        // A line of 196 bytes is used only while 400 or more remain, so at least 204 are left for
        // the next one and room - 6 cannot wrap. The last continuation line takes up the whole
        // remainder.
        const size_t fill = room >= 400 ? 190 : room - 6;  // "250-" + fill + CR LF
        reply += "250-" + std::string(fill, 'x') + "\r\n";
    }
    return reply + last;
}

// The server sends the chunks with a pause between them, then stays silent.
void Serve(FakeSmtpServer& server, const std::vector<std::string>& chunks) {
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) {
            // Without the pause TCP could deliver neighbouring chunks in one read, and the split
            // would not be tested.
            server.Pause(150);
        }
        server.Send(chunks[i]);
    }
    // The connection stays open after the last chunk, so a client that missed the final line would
    // run into its time-out instead of being helped by a close.
    server.StaySilent(20000);
    server.Start();
}

struct AcceptedCase {
    const char* name;
    std::vector<std::string> chunks;
    // Everything received, including bytes behind the final line.
    std::string reply;  // RecvBuf afterwards
};

class AcceptedReply : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedReply, IsCollectedWholeAndJudgedByItsFinalLine) {
    const AcceptedCase& c = GetParam();
    FakeSmtpServer server;
    Serve(server, c.chunks);
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    const SmtpCommandEntry row = TestRow(CMD_EHLO, 250, ERR_REPLY_EHLO);
    client.AwaitReply(&row);
    EXPECT_EQ(client.RecvBufText(), c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, AcceptedReply,
    ::testing::Values(
        AcceptedCase{"DigitsAndCrLfAlone", {"250\r\n"}, "250\r\n"},
        AcceptedCase{"SplitMultiLine",
                     {"250-fake.test hello\r\n250-AUTH LOGIN PL",
                      "AIN CRAM-MD5\r\n250-STARTTLS\r\n", "250 SIZE 1000\r\n"},
                     "250-fake.test hello\r\n250-AUTH LOGIN PLAIN CRAM-MD5\r\n250-STARTTLS\r\n"
                     "250 SIZE 1000\r\n"},
        AcceptedCase{"SplitInsideTheLineEnd", {"250 ok\r", "\n"}, "250 ok\r\n"},
        AcceptedCase{"BareLfSingleLine", {"250 ok\n"}, "250 ok\n"},
        AcceptedCase{"BareLfDigitsAlone", {"250\n"}, "250\n"},
        AcceptedCase{"BareLfMultiLineInTwoChunks",
                     {"250-fake.test\n250-STARTTLS\n", "250 SIZE 1000\n"},
                     "250-fake.test\n250-STARTTLS\n250 SIZE 1000\n"},
        AcceptedCase{"MixedLineEnds", {"250-a\r\n250-b\n250 c\r\n"}, "250-a\r\n250-b\n250 c\r\n"},
        AcceptedCase{
            "OnlyTheFirstFinalLineCounts", {"250 ok\r\n550 late\r\n"}, "250 ok\r\n550 late\r\n"},
        AcceptedCase{
            "ExactlyFillsRecvBuf", {ReplyOfLength(kSmtpMaxText)}, ReplyOfLength(kSmtpMaxText)}),
    [](const ::testing::TestParamInfo<AcceptedCase>& p) { return p.param.name; });

TEST(Reply, GreetingInTwoChunksIsAcceptedAfterTheSecond) {
    FakeSmtpServer server;
    Serve(server, {"22", "0 fake ESMTP ready\r\n"});
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    const SmtpCommandEntry row = TestRow(CMD_GREETING, 220, ERR_SERVER_NOT_RESPONDING);
    client.AwaitReply(&row);
    EXPECT_STREQ(client.RecvBufText(), "220 fake ESMTP ready\r\n");
}

TEST(Reply, MultiLineEhloOffersItsKeywordsFromAnyLine) {
    FakeSmtpServer server;
    Serve(server, {"250-fake.test\r\n250-auth=login\r\n250-AUTH LOGIN PLAIN\r\n250 STARTTLS\r\n"});
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    const SmtpCommandEntry row = TestRow(CMD_EHLO, 250, ERR_REPLY_EHLO);
    client.AwaitReply(&row);
    for (const char* keyword : {"AUTH", "LOGIN", "PLAIN", "STARTTLS", "starttls"}) {
        EXPECT_TRUE(ReplyHasKeyword(client.RecvBufText(), keyword)) << keyword;
    }
    EXPECT_FALSE(ReplyHasKeyword(client.RecvBufText(), "CRAM-MD5"));
}

struct RefusedCase {
    const char* name;
    // The server's steps for this case. They are added before Start.
    std::function<void(FakeSmtpServer&)> script;
    int32_t error;
    // "NULL" stands for an error raised without additional text.
    std::string info;  // the additional text, or a part of it
    // Short where the client has to wait for the time-out, so that the suite stays quick.
    int32_t seconds;   // the row's time-outs
};

class RefusedReply : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedReply, RaisesTheExpectedError) {
    const RefusedCase& c = GetParam();
    FakeSmtpServer server;
    c.script(server);
    server.Start();
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    const SmtpCommandEntry row = TestRow(CMD_EHLO, 250, ERR_REPLY_EHLO, c.seconds);
    ECSmtp e = CatchSmtp([&] { client.AwaitReply(&row); });
    EXPECT_EQ(e.ErrorId(), c.error);
    EXPECT_NE(e.AdditionalInfo().find(c.info), std::string::npos) << e.AdditionalInfo();
}

// The NUL case and the lines that are no reply use a long time-out: the
// refusal must come at once, from the bytes already received, not when the
// wait for a final line runs out.
INSTANTIATE_TEST_SUITE_P(
    Failures, RefusedReply,
    ::testing::Values(
        RefusedCase{"CloseInsteadOfReply", [](FakeSmtpServer& s) { s.Close(); },
                    ERR_CONNECTION_CLOSED, "NULL", 1},
        RefusedCase{"CloseAfterPartOfAReply",
                    [](FakeSmtpServer& s) { s.Send("250-a\r\n").Close(); }, ERR_CONNECTION_CLOSED,
                    "NULL", 1},
        RefusedCase{"Silence", [](FakeSmtpServer& s) { s.StaySilent(20000); },
                    ERR_SERVER_NOT_RESPONDING, "NULL", 1},
        RefusedCase{
            "OnlyContinuationLines",
            [](FakeSmtpServer& s) { s.Send("250-a\r\n250-b\r\n250 no end").StaySilent(20000); },
            ERR_SERVER_NOT_RESPONDING, "NULL", 1},
        RefusedCase{
            "OverflowsRecvBuf",
            [](FakeSmtpServer& s) { s.Send(ReplyOfLength(kSmtpMaxText + 1)).StaySilent(20000); },
            ERR_OUT_OF_MEMORY, "reply does not fit RecvBuf (10239 bytes)", 1},
        RefusedCase{"OverflowsOverSeveralChunks",
                    [](FakeSmtpServer& s) {
                        s.Send(std::string("250-") + std::string(6000, 'y') + "\r\n")
                            .Pause(150)
                            .Send(std::string("250-") + std::string(6000, 'z') + "\r\n")
                            .StaySilent(20000);
                    },
                    ERR_OUT_OF_MEMORY, "reply does not fit RecvBuf", 1},
        RefusedCase{"LoneCrEndsNoLine",
                    [](FakeSmtpServer& s) { s.Send("250 ok\r").StaySilent(20000); },
                    ERR_SERVER_NOT_RESPONDING, "NULL", 1},
        RefusedCase{"SshBanner",
                    [](FakeSmtpServer& s) {
                        s.Send("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n").StaySilent(20000);
                    },
                    ERR_UNDEFINED_RESPONSE, "no SMTP reply: \"SSH-2.0-OpenSSH_9.2p1 Debian-2\"",
                    60},
        RefusedCase{
            "HttpStatusLine",
            [](FakeSmtpServer& s) { s.Send("HTTP/1.1 400 Bad Request\n").StaySilent(20000); },
            ERR_UNDEFINED_RESPONSE, "\"HTTP/1.1 400 Bad Request\"", 60},
        RefusedCase{"LetterInTheCode",
                    [](FakeSmtpServer& s) { s.Send("2x0 hi\r\n").StaySilent(20000); },
                    ERR_UNDEFINED_RESPONSE, "\"2x0 hi\"", 60},
        RefusedCase{"TwoDigits", [](FakeSmtpServer& s) { s.Send("25\r\n").StaySilent(20000); },
                    ERR_UNDEFINED_RESPONSE, "\"25\"", 60},
        RefusedCase{"FourDigits", [](FakeSmtpServer& s) { s.Send("2500\r\n").StaySilent(20000); },
                    ERR_UNDEFINED_RESPONSE, "\"2500\"", 60},
        RefusedCase{"EmptyLine", [](FakeSmtpServer& s) { s.Send("\r\n").StaySilent(20000); },
                    ERR_UNDEFINED_RESPONSE, "\"\"", 60},
        RefusedCase{
            "NoReplyAfterAContinuationLine",
            [](FakeSmtpServer& s) {
                s.Send("250-more\r\n").Pause(150).Send("hello\r\n250 ok\r\n").StaySilent(20000);
            },
            ERR_UNDEFINED_RESPONSE, "\"hello\"", 60},
        RefusedCase{"ControlBytesShownAsQuestionMarks",
                    [](FakeSmtpServer& s) { s.Send("\x01\xff\r\n").StaySilent(20000); },
                    ERR_UNDEFINED_RESPONSE, "\"??\"", 60},
        RefusedCase{
            "NulInside",
            [](FakeSmtpServer& s) { s.Send(std::string("250 o\0k\r\n", 9)).StaySilent(20000); },
            ERR_UNDEFINED_RESPONSE, "NUL", 60}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return p.param.name; });

TEST(Reply, AWrongCodeRaisesTheRowErrorWithTheDiagnostic) {
    FakeSmtpServer server;
    server.ExpectLine("EHLO me").Send("550-no\r\n550 go away\r\n").StaySilent(20000);
    server.Start();
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    const SmtpCommandEntry row = TestRow(CMD_EHLO, 250, ERR_REPLY_EHLO);
    client.ComposeLine("EHLO me\r\n");
    client.FlushSendBuf(&row);
    ECSmtp e = CatchSmtp([&] { client.AwaitReply(&row); });
    EXPECT_EQ(e.ErrorId(), ERR_REPLY_EHLO);
    EXPECT_EQ(e.AdditionalInfo(),
              "reply_code = 550, pEntry->valid_reply_code = 250, command = 1, send_timeout = 1, "
              "recv_timeout = 1, error = 301, RecvBuf = 550-no\r\n550 go away\r\n, "
              "SendBuf = EHLO me\r\n");
}

// The credential rows never show their line: not in the diagnostic, not in
// the debug output, and SendBuf is cleared once the line has gone.
TEST(Reply, CredentialRowsShowNullForSendBuf) {
    for (int32_t command :
         {CMD_AUTH_PLAIN, CMD_LOGIN_USER, CMD_LOGIN_PASSWORD, CMD_DIGEST_RESPONSE}) {
        FakeSmtpServer server;
        server.ExpectLine("c2VjcmV0").Send("535 5.7.8 rejected\r\n").StaySilent(20000);
        server.Start();
        zqtest::DebugCapture debug;
        SmtpChannel client;
        zqtest::Attach(client, server.Port());
        ECSmtp e = CatchSmtp([&] { client.Exchange(command, "c2VjcmV0\r\n"); });
        const SmtpCommandEntry* row = LookupCommand(command);
        EXPECT_EQ(e.ErrorId(), row->error);
        const std::string info = e.AdditionalInfo();
        EXPECT_NE(info.find("reply_code = 535"), std::string::npos) << info;
        EXPECT_NE(info.find(", SendBuf = NULL"), std::string::npos) << info;
        EXPECT_EQ(info.find("c2VjcmV0"), std::string::npos) << info;
        EXPECT_EQ(debug.All().find("c2VjcmV0"), std::string::npos);
        EXPECT_STREQ(client.SendBufText(), "");
        EXPECT_TRUE(server.Errors().empty());
    }
}

// Whoever reads the exchange sees what answered in place of a reply.
TEST(Reply, ALineThatIsNoReplyIsShownInTheDebugOutput) {
    FakeSmtpServer server;
    Serve(server, {"SSH-2.0-OpenSSH_9.2\r\n"});
    zqtest::DebugCapture debug;
    SmtpChannel client;
    zqtest::Attach(client, server.Port());
    const SmtpCommandEntry row = TestRow(CMD_GREETING, 220, ERR_SERVER_NOT_RESPONDING, 60);
    const ECSmtp e = CatchSmtp([&] { client.AwaitReply(&row); });
    EXPECT_EQ(e.ErrorId(), ERR_UNDEFINED_RESPONSE);
    EXPECT_NE(debug.All().find("<-- SSH-2.0-OpenSSH_9.2\r\n"), std::string::npos) << debug.All();
}

TEST(Reply, NoRowReadsNothing) {
    SmtpChannel client;
    client.AwaitReply(nullptr);
    EXPECT_STREQ(client.RecvBufText(), "");
}

struct KeywordCase {
    const char* reply;
    const char* keyword;
    bool found;
};

TEST(ReplyHasKeyword, FindsOnlyWholeWordsOfExtensionLines) {
    const KeywordCase cases[] = {
        {"250-AUTH LOGIN PLAIN\r\n", "AUTH", true},
        {"250-AUTH LOGIN PLAIN\r\n", "LOGIN", true},
        {"250-AUTH LOGIN PLAIN\r\n", "PLAIN", true},
        {"250-AUTH=LOGIN\r\n", "AUTH", true},
        {"250-AUTH=LOGIN\r\n", "LOGIN", true},
        {"250-auth login\r\n", "LOGIN", true},
        {"250-XAUTH\r\n", "AUTH", false},
        {"250-AUTHX LOGIN\r\n", "AUTH", false},
        {"250-AUTH LOGIN", "LOGIN", false},    // at the very end without CR LF
        {"250-AUTH LOGIN\r", "LOGIN", false},  // CR without LF
        {"250-STARTTLS\n", "STARTTLS", true},  // a bare LF ends the line too
        {"250-AUTH LOGIN\n250 SIZE 1\n", "LOGIN", true},
        {"AUTH LOGIN\r\n", "AUTH", false},  // at the very start
        {"250 STARTTLS\r\n", "STARTTLS", true},
        {"250-CRAM-MD5\r\n", "MD5", true},  // a hyphen before counts, as designed
        {"250-AUTH", "AUTHENTICATE", false},
        {nullptr, "AUTH", false},
        {"250-AUTH LOGIN\r\n", nullptr, false},
    };
    for (const KeywordCase& c : cases) {
        EXPECT_EQ(ReplyHasKeyword(c.reply, c.keyword), c.found)
            << (c.reply ? c.reply : "(null)") << " / " << (c.keyword ? c.keyword : "(null)");
    }
}

}  // namespace
