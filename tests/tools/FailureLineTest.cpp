// SPDX-License-Identifier: MIT
// zqmail against scripted servers: the status and the one line of a failure
// come from the library's failure record (a known remedy included, the
// refused recipient named); -v shows the exchange and the log in their
// order with at most 64 KiB of the message; a body that is not UTF-8 is
// refused unless its character set is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "support/FakeSmtpServer.h"

namespace {

using tooltest::RunTool;
using tooltest::ToolRun;
using zqtest::FakeSmtpServer;

// Streamed into the assertions, so that an unexpected exit status is reported together with what
// the tool wrote to stderr.
std::string Describe(const ToolRun& run) {
    return "status " + std::to_string(run.status) + "\nstderr: " + run.err;
}

// The fixed options come first and those of the test follow. Runs that must be refused over their
// input pass port 1, with no scripted server started for them.
std::vector<std::string> Send(uint16_t port, std::vector<std::string> more) {
    std::vector<std::string> args = {"-s", "127.0.0.1", "-p", std::to_string(port), "-S", "s"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// `ehlo` is the complete reply, line ends included. The default is a single line and so offers no
// extensions; a test that needs one passes a multi-line reply, with "250-" on every line but the
// last.
void Greet(FakeSmtpServer& server, const char* ehlo = "250 fake.test\r\n") {
    server.Send("220 fake.test ESMTP\r\n").ExpectPrefix("EHLO ").Send(ehlo);
}

// The envelope up to the reply to RCPT TO of the recipients, the last one
// answered with `reply`.
void RefuseLastRecipient(FakeSmtpServer& server, int recipients, const char* reply) {
    Greet(server);
    server.ExpectPrefix("MAIL FROM:").Send("250 ok\r\n");
    // Starting at 1 leaves the last recipient for `reply`: with 2 recipients one gets 250 and the
    // second the refusal, with 1 the loop does not run.
    for (int i = 1; i < recipients; ++i) server.ExpectPrefix("RCPT TO:").Send("250 ok\r\n");
    // QUIT is expected straight after the refusal, so the client must not go on to DATA even when
    // an earlier recipient was accepted.
    server.ExpectPrefix("RCPT TO:").Send(reply).ExpectLine("QUIT").Send("221 bye\r\n");
}

// Scripts one successful delivery. 8BITMIME is offered so that the body may travel as 8-bit
// octets, which the tests that search the transcript for raw UTF-8 depend on.
void DeliverOnce(FakeSmtpServer& server) {
    Greet(server, "250-fake.test\r\n250 8BITMIME\r\n");
    server.ExpectPrefix("MAIL FROM:")
        .Send("250 ok\r\n")
        .ExpectPrefix("RCPT TO:")
        .Send("250 ok\r\n")
        .ExpectLine("DATA")
        .Send("354 go on\r\n")
        .ReadUntil("\r\n.\r\n")
        .Send("250 queued\r\n")
        .ExpectLine("QUIT")
        .Send("221 bye\r\n");
}

struct LineCase {
    // Becomes part of the test's name through CaseName, so it must be unique among the cases and
    // consist of letters and digits.
    const char* what;
    // Queues the server's side of the dialogue; it runs before the server is started.
    std::function<void(FakeSmtpServer&)> script;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::vector<std::string> shown;  // each found in the one line
};

std::string CaseName(const ::testing::TestParamInfo<LineCase>& info) { return info.param.what; }

class ZqmailFailureLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ZqmailFailureLine, StatusAndLineComeFromTheRecord) {
    const LineCase& c = GetParam();
    FakeSmtpServer server;
    // The script goes in before Start, and the port is read only after it.
    c.script(server);
    server.Start();
    const ToolRun run = RunTool(Send(server.Port(), c.args), c.env);
    server.WaitDone();
    EXPECT_EQ(run.status, c.status) << Describe(run);
    // The warning of a login in the clear may come first; the reason is the last line.
    const size_t lastLine = run.err.rfind('\n', run.err.size() - 2);
    // The search for the line break starts at size - 2 to step over the final one. For
    // "warn\nzqmail: x\n", 15 octets, it starts at 13, finds the break at 4 and the line begins at
    // 5. With a single line nothing is found and the text is taken from 0; an empty stderr gives
    // an empty line, which fails the prefix check below.
    const std::string line = run.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(line.rfind("zqmail: ", 0), 0u) << run.err;
    for (const std::string& words : c.shown) {
        EXPECT_NE(line.find(words), std::string::npos) << words << "\n" << run.err;
    }
}

const std::vector<std::string> kTwoRecipients = {"-t", "one@r.test,two@r.test", "-b", "b"};
// Only the user name is on the command line; the password reaches the tool through the environment
// in kPassword.
const std::vector<std::string> kLogin = {"-t", "one@r.test", "-b", "b", "-u", "zq-user"};
const std::vector<std::string> kPassword = {"ZQMAIL_PASSWORD=zq-secret"};

// Plays a login up to its last reply. The two ReadLine calls take the client's answers to the 334
// prompts without checking them; after `reply` the client must quit without trying MAIL FROM.
void FailLogin(FakeSmtpServer& server, const char* reply) {
    Greet(server, "250-fake.test\r\n250 AUTH LOGIN\r\n");
    server.ExpectLine("AUTH LOGIN")
        .Send("334 VXNlcm5hbWU6\r\n")
        .ReadLine()
        .Send("334 UGFzc3dvcmQ6\r\n")
        .ReadLine()
        .Send(reply)
        .ExpectLine("QUIT")
        .Send("221 bye\r\n");
}

// The expected status does not follow from the reply code alone: among the 5xx cases a refused
// recipient or message gives 65, a refused login or a demand for STARTTLS 77, while both 4xx cases
// give 75. Matching is case-sensitive, so "relay" is not satisfied by the "Relaying" in the
// server's reply.
INSTANTIATE_TEST_SUITE_P(
    KnownReplies, ZqmailFailureLine,
    ::testing::Values(
        LineCase{"RefusedRecipientNamed",
                 [](FakeSmtpServer& s) { RefuseLastRecipient(s, 2, "550 5.1.1 no such user\r\n"); },
                 kTwoRecipients,
                 {},
                 65,
                 {"address refused: the server refused the recipient two@r.test",
                  "\"550 5.1.1 no such user\""}},
        LineCase{
            "RelayDenied",
            [](FakeSmtpServer& s) { RefuseLastRecipient(s, 1, "550 5.7.1 Relaying denied\r\n"); },
            {"-t", "one@r.test", "-b", "b"},
            {},
            65,
            {"one@r.test", "relay"}},
        LineCase{"BasicAuthenticationDisabled",
                 [](FakeSmtpServer& s) {
                     // "OAuth" does not occur in this reply, so finding it shows that the remedy
                     // was added to the server's words.
                     FailLogin(s,
                               "535 5.7.139 Authentication unsuccessful, basic authentication is "
                               "disabled.\r\n");
                 },
                 kLogin,
                 kPassword,
                 77,
                 {"authentication refused", "OAuth"}},
        LineCase{"AppPassword",
                 [](FakeSmtpServer& s) {
                     FailLogin(s, "534 5.7.9 Application-specific password required.\r\n");
                 },
                 kLogin,
                 kPassword,
                 77,
                 {"app password"}},
        LineCase{"StartTlsFirst",
                 [](FakeSmtpServer& s) {
                     // The refusal comes at MAIL FROM, with no login attempted, and still counts
                     // as 77. "SSL" is not in the reply and must come from the remedy.
                     Greet(s);
                     s.ExpectPrefix("MAIL FROM:")
                         .Send("530 5.7.0 Must issue a STARTTLS command first\r\n")
                         .ExpectLine("QUIT")
                         .Send("221 bye\r\n");
                 },
                 {"-t", "one@r.test", "-b", "b"},
                 {},
                 77,
                 {"SSL"}},
        LineCase{"HeloRejected",
                 [](FakeSmtpServer& s) {
                     // A complaint about the EHLO name that arrives only at RCPT TO: the line must
                     // speak of the host name, words the reply does not contain.
                     RefuseLastRecipient(
                         s, 1, "450 4.7.1 <x>: Helo command rejected: Host not found\r\n");
                 },
                 {"-t", "one@r.test", "-b", "b"},
                 {},
                 75,
                 {"host name"}},
        LineCase{"TooBig",
                 [](FakeSmtpServer& s) {
                     // Here the refusal comes after the whole message has been taken, not during
                     // the envelope.
                     Greet(s);
                     s.ExpectPrefix("MAIL FROM:")
                         .Send("250 ok\r\n")
                         .ExpectPrefix("RCPT TO:")
                         .Send("250 ok\r\n")
                         .ExpectLine("DATA")
                         .Send("354 go on\r\n")
                         .ReadUntil("\r\n.\r\n")
                         .Send("552 5.3.4 Message size exceeds fixed limit\r\n")
                         .ExpectLine("QUIT")
                         .Send("221 bye\r\n");
                 },
                 {"-t", "one@r.test", "-b", "b"},
                 {},
                 65,
                 {"message refused", "size"}},
        LineCase{"TlsTooOld",
                 [](FakeSmtpServer& s) {
                     // The 421 stands in place of the greeting, so no EHLO is expected; Drain
                     // takes whatever the client may still send.
                     s.Send("421 4.7.66 TLS 1.0 and 1.1 are not supported\r\n").Drain();
                 },
                 {"-t", "one@r.test", "-b", "b"},
                 {},
                 75,
                 {"TLS"}}),
    CaseName);

// -v: the library's log lines come in their place in the exchange (the
// addresses are logged before the connection is made), and of a large
// message only the first 64 KiB of lines are shown.
TEST(ZqmailVerbose, ShowsLogAndExchangeInOrderAndCutsALargeMessage) {
    FakeSmtpServer server;
    DeliverOnce(server);
    server.Start();
    // 16,384 lines of 63 octets and CR LF: 1 MiB of body.
    std::string body;
    // Each line is 65 octets with its CR LF, 1,064,960 in all, far beyond the 64 KiB that may be
    // shown.
    for (int i = 0; i < 16384; ++i) body += std::string(63, 'a') + "\r\n";
    const std::string bodyFile = tooltest::WriteTempFile("large-body.txt", body);
    const ToolRun run = RunTool(Send(server.Port(), {"-t", "one@r.test", "-B", bodyFile, "-v"}));
    ASSERT_EQ(run.status, 0) << Describe(run);
    ASSERT_TRUE(server.WaitDone());
    const size_t logged = run.err.find("ParseEmailAddress Address: one@r.test");
    const size_t greeting = run.err.find("<-- 220 fake.test");
    const size_t quit = run.err.find("QUIT\r\n");
    // The order checks below compare positions, so these must have been found first. Only the
    // start of stderr is printed, as it can run to tens of KiB.
    ASSERT_NE(logged, std::string::npos) << run.err.substr(0, 2000);
    ASSERT_NE(greeting, std::string::npos);
    EXPECT_LT(logged, greeting);
    EXPECT_LT(greeting, quit);
    // Leaves 16 KiB above the 64 KiB of message for the log, the commands and the replies.
    EXPECT_LT(run.err.size(), 80u * 1024) << "the whole message was shown";
    // The note on the cut starts with an ellipsis (U+2026 in UTF-8) and a space; the slice below
    // ends at its line break.
    const size_t note = run.err.find("\xE2\x80\xA6 ");
    ASSERT_NE(note, std::string::npos);
    const std::string noteLine = run.err.substr(note, run.err.find('\n', note) - note);
    EXPECT_NE(noteLine.find(" more octets not shown"), std::string::npos) << noteLine;
    // Close to a million octets are left out, so the count must contain a separator.
    EXPECT_NE(noteLine.find(','), std::string::npos) << noteLine;  // thousands are separated
    // The server got the whole body.
    EXPECT_NE(server.Transcript().find(body), std::string::npos);
}

TEST(ZqmailBody, NotUtf8IsRefusedNamingTheOffsetUnlessItsCharsetIsGiven) {
    // 0xE9 opens a three-octet sequence in UTF-8, but a space follows it, so the text is invalid
    // there. "Caf" takes offsets 0 to 2, hence octet 3.
    const std::string latin1 = "Caf\xE9 ouvert\r\n";
    const std::string bodyFile = tooltest::WriteTempFile("latin1-body.txt", latin1);
    const ToolRun refused = RunTool(Send(1, {"-t", "one@r.test", "-B", bodyFile}));
    EXPECT_EQ(refused.status, 65) << Describe(refused);
    // The space after the digit keeps an offset such as 30 from matching.
    EXPECT_NE(refused.err.find("octet 3 "), std::string::npos) << refused.err;

    FakeSmtpServer server;
    DeliverOnce(server);
    server.Start();
    const ToolRun run = RunTool(
        Send(server.Port(), {"-t", "one@r.test", "-B", bodyFile, "--body-charset", "ISO-8859-1"}));
    ASSERT_EQ(run.status, 0) << Describe(run);
    ASSERT_TRUE(server.WaitDone());
    // Naming the character set has the body converted, not passed through: the single octet E9
    // arrives as C3 A9.
    EXPECT_NE(server.Transcript().find("Caf\xC3\xA9 ouvert\r\n"), std::string::npos)
        << server.Transcript();

    // A character set the tool does not know is refused with the same status as the invalid body.
    const ToolRun unknown =
        RunTool(Send(1, {"-t", "one@r.test", "-B", bodyFile, "--body-charset", "NO-SUCH-CHARSET"}));
    EXPECT_EQ(unknown.status, 65) << Describe(unknown);
}

// A sequence cut between two reads of the file is whole again, and a body
// cut inside one is refused.
TEST(ZqmailBody, Utf8AcrossTheReadsBoundaryIsTaken) {
    FakeSmtpServer server;
    DeliverOnce(server);
    server.Start();
    // The reads are 64 KiB: the three octets of U+20AC straddle the first boundary.
    std::string body(65535, 'x');
    // The x's fill offsets 0 to 65534, so E2 is the last octet of the first read, and 82 AC open
    // the second. A check made on each read by itself would refuse this valid body.
    body += "\xE2\x82\xAC\r\n";
    const std::string bodyFile = tooltest::WriteTempFile("straddling-body.txt", body);
    const ToolRun run = RunTool(Send(server.Port(), {"-t", "one@r.test", "-B", bodyFile}));
    EXPECT_EQ(run.status, 0) << Describe(run);
    server.WaitDone();

    // The file ends after two of the three octets, and no later read can complete them. The offset
    // reported is where the sequence starts, 3, not the end of the file at 5.
    const std::string cut = tooltest::WriteTempFile("cut-body.txt", "abc\xE2\x82");
    const ToolRun refused = RunTool(Send(1, {"-t", "one@r.test", "-B", cut}));
    EXPECT_EQ(refused.status, 65) << Describe(refused);
    EXPECT_NE(refused.err.find("octet 3 "), std::string::npos) << refused.err;
}

}  // namespace
