// SPDX-License-Identifier: MIT
// zqmail run as a user runs it, against Debian's aiosmtpd on 127.0.0.1: each
// security mode, each source of the password, an exit status for each cause
// from a real failure, what -v shows, and the test mail.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "FileModes.h"
#include "ToolProcess.h"
#include "support/AiosmtpdServer.h"
#include "support/FakeSmtpServer.h"
#include "support/LoopbackPorts.h"
#include "support/TestCertificates.h"

namespace {

using tooltest::RunTool;
using tooltest::ToolRun;
using zqtest::AiosmtpdOptions;
using zqtest::AiosmtpdServer;
using zqtest::SmtpServerMode;

// An environment entry in NAME=value form, as RunTool's second argument takes it. The value is the
// password the fixture accepts: the cases below that put another value here expect status 77.
const std::string kPasswordEnv = "ZQMAIL_PASSWORD=zq-secret";

std::vector<std::string> Send(uint16_t port, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {
        "-s", "127.0.0.1",     "-p", std::to_string(port),   "-t", "rcpt@example.test",
        "-S", "Backup report", "-b", "All tasks ended well."};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Puts the login in front of `more`, for use as the second argument of Send. It names no password:
// the case gives one through the environment or a further option, and without either the tool ends
// with status 64.
std::vector<std::string> Login(std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"-u", "zq-user"});
    return more;
}

AiosmtpdOptions Mode(SmtpServerMode mode) {
    AiosmtpdOptions options;
    options.mode = mode;
    return options;
}

// Text for a failed check: the exit status alone does not tell why the tool stopped, so both of
// its output streams go with it.
std::string Describe(const ToolRun& run) {
    return "status " + std::to_string(run.status) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

// Standard Base64 with padding, used to look for encoded secrets in the tool's output. Three bytes
// become a block of 24 bits, which gives four characters of 6 bits. The single byte "M" (0x4D)
// makes the block 0x4D0000: its top 6 bits are 19, T, the next 6 are 16, Q, and the two places
// left are padding, so the result is "TQ==".
std::string Base64(const std::string& bytes) {
    static const char* const kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t block = 0;
        for (size_t k = 0; k < 3; ++k) {
            // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
            // otherwise widen with its upper bits set and overwrite the bytes already shifted into
            // the block. Bytes past the end count as zero.
            block = (block << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (size_t k = 0; k < 4; ++k) {
            // A group of n bytes fills n + 1 characters, hence k <= n: one byte gives two
            // characters and two equals signs, two bytes give three and one, three bytes give four
            // and none.
            out += k <= n ? kAlphabet[(block >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return out;
}

// One row of the security mode table. `mechanisms` is what the server offers and `mechanism` the
// one it must record as used, so a row tests the library's choice as well as the delivery. `flags`
// are the options added after the login.
struct ModeCase {
    const char* what;
    SmtpServerMode mode;
    std::vector<std::string> flags;
    bool tls;
    bool warns;  // the password went readable: LOGIN or PLAIN without --ssl
    std::vector<std::string> mechanisms = {"LOGIN", "PLAIN", "CRAM-MD5"};
    const char* mechanism = "LOGIN";
};

// The warning comes only when the password crossed the network readable:
// without TLS the library prefers the server's CRAM-MD5 to LOGIN and PLAIN.
TEST(ZqmailDelivery, EachSecurityModeDeliversAndOnlyLoginOrPlainInTheClearWarns) {
    const ModeCase cases[] = {
        {"plain, CRAM-MD5",
         SmtpServerMode::Plain,
         {},
         false,
         false,
         {"LOGIN", "PLAIN", "CRAM-MD5"},
         "CRAM-MD5"},
        {"plain, LOGIN", SmtpServerMode::Plain, {}, false, true, {"LOGIN"}, "LOGIN"},
        {"plain, PLAIN", SmtpServerMode::Plain, {}, false, true, {"PLAIN"}, "PLAIN"},
        // Inside TLS PLAIN comes first.
        {"STARTTLS",
         SmtpServerMode::StartTls,
         {"--ssl"},
         true,
         false,
         {"LOGIN", "PLAIN", "CRAM-MD5"},
         "PLAIN"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        AiosmtpdOptions options = Mode(c.mode);
        options.mechanisms = c.mechanisms;
        // A new server for each row, so that the count of one message below belongs to this row's
        // run alone.
        AiosmtpdServer server(options);
        const ToolRun run = RunTool(Send(server.Port(), Login(c.flags)), {kPasswordEnv});
        // An assertion, not an expectation: without a delivered mail the reads of mails[0] below
        // would have nothing to look at. It ends the whole test, so the rows after a failing one
        // do not run. The server's log is added to the text.
        ASSERT_EQ(run.status, 0) << Describe(run) << server.Log();
        EXPECT_EQ(run.out, "");
        if (c.warns) {
            // Compared as a whole, so that any other line on standard error fails the row too, not
            // just a missing warning.
            EXPECT_EQ(run.err,
                      "zqmail: warning: --login without --ssl: the password crosses the network "
                      "in the clear\n");
        } else {
            EXPECT_EQ(run.err, "");
        }
        const auto mails = server.Messages();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].tls, c.tls);
        EXPECT_EQ(mails[0].mechanism, c.mechanism);
        EXPECT_NE(mails[0].Body().find("All tasks ended well."), std::string::npos);
    }
}

TEST(ZqmailDeliveryPort465, SslOnPort465IsTlsFromTheFirstByte) {
    std::string reason;
    // Ports below 1024 commonly need a privilege on Linux, and another program may hold this one.
    // Either says nothing about the tool, so the case is skipped with the reason instead of
    // failing.
    if (!zqtest::CanListenOnLoopback(465, &reason)) {
        GTEST_SKIP() << "the server cannot listen on 127.0.0.1:465: " << reason;
    }
    AiosmtpdOptions options = Mode(SmtpServerMode::ImplicitTls);
    // The port has to be 465 itself: under --ssl the tool starts TLS from the first byte on this
    // port and speaks STARTTLS on others, so a port picked by the system would test the other
    // mode.
    options.port = 465;
    AiosmtpdServer server(options);
    const ToolRun run = RunTool(Send(465, Login({"--ssl"})), {kPasswordEnv});
    ASSERT_EQ(run.status, 0) << Describe(run) << server.Log();
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].tls);
}

TEST(ZqmailDelivery, PasswordFromFileOrEnvironmentNeverFromTheCommandLine) {
    AiosmtpdServer server(Mode(SmtpServerMode::StartTls));
    // The second line is there to show that reading stops at the first line end: with it the
    // password would be wrong and the login refused.
    const std::string file = tooltest::WriteTempFile("password", "zq-secret\nsecond line\n");
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } cases[] = {
        {"environment", {}, {kPasswordEnv}},
        {"first line of the file", {"--password-file", file}, {}},
        {"the file before the environment", {"--password-file", file}, {"ZQMAIL_PASSWORD=wrong"}},
        {"a file with Windows line ends",
         {"--password-file", tooltest::WriteTempFile("password-crlf", "zq-secret\r\nsecond\r\n")},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> more = {"--ssl"};
        more.insert(more.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunTool(Send(server.Port(), Login(more)), c.env);
        EXPECT_EQ(run.status, 0) << Describe(run);
        // The list grows over the runs, as the cases share one server, so the last entry is the
        // one to compare with this run. Checking the password the server received, not just that
        // it was accepted, shows which source was used.
        const auto attempts = server.AuthAttempts();
        ASSERT_FALSE(attempts.empty());
        EXPECT_EQ(attempts.back().password, "zq-secret");
        EXPECT_TRUE(attempts.back().accepted);
    }
    // There is no option that takes the password itself.
    for (const char* option : {"--password=zq-secret", "--pass=zq-secret"}) {
        // Both forms must fail while the command line is read, which is what 64 stands for here.
        // The shorter --pass must not be taken as an abbreviation of --password-file, which would
        // use the password as a file name.
        const ToolRun run = RunTool(Send(server.Port(), Login({"--ssl", option})));
        EXPECT_EQ(run.status, 64) << Describe(run);
    }
    // One mail for each of the four rows above. The two refused command lines added none.
    EXPECT_EQ(server.Messages().size(), 4u);
}

// A login with no source of its password stops before any connection: an
// empty password would only be refused by the server, as if it were wrong.
TEST(ZqmailDelivery, LoginWithoutAPasswordSourceIsAUsageError) {
    // No case here is meant to reach this server. It runs so that the empty lists at the end can
    // prove that nothing did.
    AiosmtpdServer server(Mode(SmtpServerMode::StartTls));
    const std::string noPassword =
        "zqmail: --login needs a password: ZQMAIL_PASSWORD, --password-file or --ask-password\n"
        "Try 'zqmail --help'.\n";
    const struct {
        const char* what;
        std::vector<std::string> flags;
        std::string err;
    } cases[] = {
        {"no source, standard input not a terminal", {"--ssl"}, noPassword},
        {"no source and no --ssl: no warning for a mail never sent", {}, noPassword},
        {"--ask-password without a terminal",
         {"--ssl", "--ask-password"},
         "zqmail: --ask-password needs a terminal\nTry 'zqmail --help'.\n"},
        {"a password file that is not there",
         {"--ssl", "--password-file", "/nonexistent/password"},
         "zqmail: the password file \"/nonexistent/password\": cannot open it: " +
             tooltest::MissingDirectoryText() + "\nTry 'zqmail --help'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No password is passed in the environment, so the row's flags decide the outcome. The
        // full text of standard error is compared, which for the row without --ssl also proves
        // that the warning about a readable password is absent.
        const ToolRun run = RunTool(Send(server.Port(), Login(c.flags)));
        EXPECT_EQ(run.status, 64) << Describe(run);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_TRUE(server.AuthAttempts().empty());
    EXPECT_TRUE(server.Messages().empty());
}

// An OAuth 2.0 token from a file or from a command's first output line, in
// place of the password; the server's XOAUTH2 and OAUTHBEARER take one token
// of 2,100 characters.
TEST(ZqmailDelivery, OAuth2TokenFromAFileOrACommand) {
    // The token has 2,107 characters, the seven of the prefix and 2,100 times T, far more than one
    // line of 512 bytes, the classic limit of an SMTP command, could hold.
    const std::string token = "ya29.a0" + std::string(2100, 'T');
    AiosmtpdOptions options = Mode(SmtpServerMode::StartTls);
    // LOGIN and PLAIN stay on offer on purpose: the check of AuthCommands at the end then shows
    // that a token makes the library pick a token mechanism although password ones are there.
    options.mechanisms = {"LOGIN", "PLAIN", "XOAUTH2", "OAUTHBEARER"};
    options.oauth2Token = token;
    AiosmtpdServer server(options);
    const std::string file = tooltest::WriteTempFile("token", token + "\nsecond line\n");
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"file", {"--oauth2-token-file", file}},
        {"command", {"--oauth2-token-command", tooltest::PrintFileCommand(file)}},
        {"command, with -v", {"-v", "--oauth2-token-command", tooltest::PrintFileCommand(file)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> more = {"--ssl"};
        more.insert(more.end(), c.args.begin(), c.args.end());
        // A password in the environment is not used: the token takes its place.
        const ToolRun run = RunTool(Send(server.Port(), Login(more)), {"ZQMAIL_PASSWORD=wrong"});
        EXPECT_EQ(run.status, 0) << Describe(run);
        // The first 40 characters are enough to recognise the token (the prefix and 33 times T),
        // and a search for this short start also finds a token that was printed cut off or wrapped
        // further on.
        EXPECT_EQ(run.err.find(token.substr(0, 40)), std::string::npos);
        // The same search for the encoded form of XOAUTH2. 40 characters of Base64 stand for 30
        // bytes: 13 up to and including the \x01, 12 of "auth=Bearer " and the first 5 of the
        // token. The literal is split after \x01 because a hexadecimal escape takes in every
        // hexadecimal digit that follows, and the a of "auth" is one.
        EXPECT_EQ(
            run.err.find(
                Base64(std::string("user=zq-user\x01") + "auth=Bearer " + token).substr(0, 40)),
            std::string::npos);
    }
    // All three runs delivered, the one with a wrong ZQMAIL_PASSWORD in its environment included,
    // as each of them has it.
    EXPECT_EQ(server.Messages().size(), 3u);
    EXPECT_EQ(server.AuthCommands(),
              (std::vector<std::string>{"OAUTHBEARER", "OAUTHBEARER", "OAUTHBEARER"}));
}

TEST(ZqmailDelivery, OAuth2TokenThatCannotBeHadIsAUsageError) {
    // A file with nothing but a line end: it can be read, but its first line is empty. That must
    // be reported as no token, not as a file that cannot be opened.
    const std::string empty = tooltest::WriteTempFile("empty-token", "\n");
    const std::string silent = tooltest::SilentCommand();
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"a command that fails",
         {"--oauth2-token-command", "exit 3"},
         "zqmail: the token command \"exit 3\": it ended with status 3\n"},
        {"a command that prints nothing",
         {"--oauth2-token-command", silent},
         "zqmail: the token command \"" + silent + "\" gave no token\n"},
        {"an empty first line",
         {"--oauth2-token-file", empty},
         "zqmail: the token file \"" + empty + "\" gave no token\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> more = {"--ssl"};
        more.insert(more.end(), c.args.begin(), c.args.end());
        // Port 1: nothing is ever sent, the token is refused first.
        const ToolRun run = RunTool(Send(1, Login(more)));
        EXPECT_EQ(run.status, 64) << Describe(run);
        // Each message is a usage error, so the hint line follows it. The rows hold just the line
        // that differs.
        EXPECT_EQ(run.err, c.err + "Try 'zqmail --help'.\n");
    }
}

// An empty source is no password at all: nothing was refused by a server.
TEST(ZqmailDelivery, AnEmptyPasswordSourceIsAUsageErrorThatNamesIt) {
    AiosmtpdServer server(Mode(SmtpServerMode::StartTls));
    // The second line holds text on purpose: the tool must report the empty first line and not go
    // on to look for a password further down.
    const std::string emptyFile = tooltest::WriteTempFile("password-empty", "\nsecond line\n");
    const struct {
        const char* what;
        std::vector<std::string> flags;
        std::vector<std::string> env;
        std::string err;
    } cases[] = {
        {"empty first line of the file",
         {"--ssl", "--password-file", emptyFile},
         {},
         "zqmail: the password file \"" + emptyFile +
             "\" is empty (its first line is the password)\n"},
        {"empty variable", {"--ssl"}, {"ZQMAIL_PASSWORD="}, "zqmail: ZQMAIL_PASSWORD is empty\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The variable set to nothing differs from one that is not set: here the message names
        // ZQMAIL_PASSWORD as empty, while a login without any source gets the list of possible
        // sources.
        const ToolRun run = RunTool(Send(server.Port(), Login(c.flags)), c.env);
        EXPECT_EQ(run.status, 64) << Describe(run);
        EXPECT_EQ(run.err, c.err + "Try 'zqmail --help'.\n");
    }
    EXPECT_TRUE(server.AuthAttempts().empty());
}

// What a failed run must show. `reasonStart` is compared with the beginning of standard error, so
// a text that stops early leaves the rest open, and one that ends in a line end fixes the whole
// line.
struct FailureCase {
    const char* what;
    int status;
    const char* reasonStart;
};

// Runs the tool and checks the exit status and the one line that says why.
void ExpectFailure(const FailureCase& c, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) {
    // The checks are in this helper, so a failure would show the same place for every caller. The
    // trace adds the name of the case.
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool(args, env);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_EQ(run.out, "");
    // Exactly one line end means that neither the usage hint nor the warning about a readable
    // password is there. A caller that logs in with LOGIN or PLAIN must therefore pass --ssl, and
    // usage errors, which have two lines, cannot be checked with this function.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // A search backwards from position 0 can match there or nowhere, so the result 0 means that
    // the text begins with `reasonStart`.
    EXPECT_EQ(run.err.rfind(c.reasonStart, 0), 0u) << run.err;
}

TEST(ZqmailExitStatus, EachCauseFromARealFailure) {
    // One server serves several of the cases below. It refuses a single address, so that the same
    // server can fail a run at the login, at a recipient or for want of SMTPUTF8, depending on the
    // arguments.
    AiosmtpdOptions refusing = Mode(SmtpServerMode::StartTls);
    refusing.refusedRecipient = "gone@example.test";
    AiosmtpdServer server(refusing);
    const uint16_t port = server.Port();

    ExpectFailure({"wrong password", 77, "zqmail: authentication refused: "},
                  Send(port, Login({"--ssl"})), {"ZQMAIL_PASSWORD=wrong"});
    ExpectFailure({"refused recipient", 65, "zqmail: address refused: "},
                  Send(port, Login({"--ssl", "-t", "gone@example.test"})), {kPasswordEnv});

    AiosmtpdOptions oauth = Mode(SmtpServerMode::StartTls);
    // XOAUTH2 is the one mechanism on offer, so the refusal must come from it. Without LOGIN or
    // PLAIN there is no password exchange that could give the same status.
    oauth.mechanisms = {"XOAUTH2"};
    oauth.oauth2Token = "the-right-token";
    AiosmtpdServer oauthServer(oauth);
    const std::string wrongToken = tooltest::WriteTempFile("wrong-token", "a-wrong-token\n");
    ExpectFailure({"refused token", 77, "zqmail: authentication refused: "},
                  Send(oauthServer.Port(), Login({"--ssl", "--oauth2-token-file", wrongToken})));
    ExpectFailure({"address that needs SMTPUTF8", 65,
                   "zqmail: address refused: address j\xC3\xB6rg@example.test needs SMTPUTF8, "
                   "which the server does not offer\n"},
                  Send(port, Login({"--ssl", "-t", "j\xC3\xB6rg@example.test"})), {kPasswordEnv});

    // The object has to live until the run below is over, as its port is what the tool is sent to.
    // The run needs no --ssl because it has no login and so gives no warning.
    zqtest::RefusingPort closed;
    ExpectFailure({"closed port", 75, "zqmail: no connection: the server refused the connection"},
                  Send(closed.Port()));

    // A second server, since the certificate belongs to the whole server: the cases above need one
    // that the tool trusts, this one needs the opposite.
    AiosmtpdOptions selfSigned = Mode(SmtpServerMode::StartTls);
    selfSigned.certFile = zqtest::TestCertificates::Get().SelfSigned().certFile;
    selfSigned.keyFile = zqtest::TestCertificates::Get().SelfSigned().keyFile;
    AiosmtpdServer untrusted(selfSigned);
    ExpectFailure(
        {"self-signed certificate", 69,
         "zqmail: TLS failed: SSL problem: self-signed certificate; the server's certificate is "
         "not trusted"},
        Send(untrusted.Port(), Login({"--ssl"})), {kPasswordEnv});

    // A label longer than 63 characters cannot be put into a DNS query, so
    // the lookup fails here without any traffic.
    const std::string noSuchHost = std::string(64, 'a') + ".invalid";
    ExpectFailure({"host name not found", 68, "zqmail: host name not found: "},
                  {"-s", noSuchHost, "-p", "25", "-t", "rcpt@example.test"});

    // Run directly and not through ExpectFailure, because a usage error prints two lines: the
    // message and the hint.
    const ToolRun usage = RunTool({"-s", "127.0.0.1", "-p", "x", "-t", "rcpt@example.test"});
    EXPECT_EQ(usage.status, 64);
    EXPECT_EQ(usage.err,
              "zqmail: --port needs a number from 0 to 65535, not \"x\"\nTry 'zqmail --help'.\n");
    EXPECT_TRUE(server.Messages().empty());
    EXPECT_TRUE(untrusted.Messages().empty());
}

// A server that speaks TLS from the first byte on a port other than 465: it
// waits for a ClientHello that never comes and closes; zqmail waited for a
// greeting under --ssl and says which way to go.
TEST(ZqmailExitStatus, ImplicitTlsServerOnAnotherPortIsATlsFailureWithItsHint) {
    const zqtest::CertificatePair& server = zqtest::TestCertificates::Get().Server();
    zqtest::FakeSmtpServer fake;
    // The server waits for TLS while the tool waits for a greeting, so neither side would move.
    // The short limit of half a second makes the server give up first, and the tool sees a closed
    // connection, not a time-out of its own.
    fake.SetReadTimeout(std::chrono::milliseconds(500));
    fake.StartTlsExpectingFailure(server.certFile, server.keyFile);
    fake.Start();
    ExpectFailure(
        {"TLS from the first byte", 69,
         "zqmail: sending failed: Server has closed the connection (at the greeting) (with "
         "--ssl"},
        {"-s", "127.0.0.1", "-p", std::to_string(fake.Port()), "--ssl", "-t", "rcpt@example.test",
         "-S", "s", "-b", "b"});
    EXPECT_TRUE(fake.WaitDone());
}

// A 4xx reply to the envelope is temporary (greylisting): 75, as msmtp says it.
TEST(ZqmailExitStatus, TemporaryRefusalOfARecipientIsTempFail) {
    zqtest::FakeSmtpServer fake;
    // The script follows the order of an SMTP session. The reply to EHLO offers neither STARTTLS
    // nor AUTH, so the tool goes straight on to MAIL FROM, and the 451 comes at the recipient and
    // not at an earlier step.
    fake.Send("220 fake ESMTP\r\n")
        .ExpectPrefix("EHLO ")
        .Send("250 fake\r\n")
        .ExpectPrefix("MAIL FROM:")
        .Send("250 ok\r\n")
        .ExpectPrefix("RCPT TO:")
        .Send("451 4.7.1 greylisted, try again later\r\n")
        .Drain();
    fake.SetReadTimeout(std::chrono::milliseconds(2000));
    fake.Start();
    // The expected text stops inside the quoted reply: it proves that the server's own words are
    // passed on, without fixing how the line goes on after them.
    ExpectFailure({"greylisted recipient", 75,
                   "zqmail: temporarily refused, try again later: the server refused the recipient "
                   "rcpt@example.test; the server replied \"451 4.7.1 greylisted"},
                  {"-s", "127.0.0.1", "-p", std::to_string(fake.Port()), "-t", "rcpt@example.test",
                   "-S", "s", "-b", "b"});
    EXPECT_TRUE(fake.WaitDone());
}

// A port whose server speaks another protocol (here an SSH banner) ends the
// run at once: 70, not a time-out's 75.
TEST(ZqmailExitStatus, ServerThatIsNoSmtpServerFailsAtOnce) {
    zqtest::FakeSmtpServer fake;
    fake.Send("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n").Drain();
    fake.SetReadTimeout(std::chrono::milliseconds(2000));
    fake.Start();
    // The text ends with a line end, so the whole line is fixed: no advice or server reply may
    // follow the reason.
    ExpectFailure({"SSH banner", 70,
                   "zqmail: sending failed: Undefined xyz SMTP response (at the greeting)\n"},
                  {"-s", "127.0.0.1", "-p", std::to_string(fake.Port()), "-t", "rcpt@example.test",
                   "-S", "s", "-b", "b"});
    EXPECT_TRUE(fake.WaitDone());
}

// The exit-status table of the README, row by row, against aiosmtpd with a
// scripted reply at each step: the status follows the reply's class, and the
// one line on standard error carries the server's own reply line.
struct ReplyCase {
    // The generator at the end of the table uses it as the last part of the test's name, so it
    // must be unique and hold letters and digits, without blanks or hyphens.
    const char* name;  // the test's name
    const char* step;  // where the reply is scripted; "auth": a wrong password
    // Sent by the script for the rows with a scripted step. In the "auth" row nothing is scripted:
    // there it is the text with which the server itself refuses a wrong password, and must match
    // it exactly.
    const char* reply;
    bool login;
    int status;
    const char* reasonStart;
};

// Google Test finds this by the type of its argument when it prints a parameter. Without it a
// failing row would be shown as the raw bytes of the struct. It must stay in the namespace of
// ReplyCase to be found.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class ZqmailReplyTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ZqmailReplyTable, StatusFollowsTheReplyAndTheReplyIsShown) {
    const ReplyCase& c = GetParam();
    AiosmtpdOptions options;
    // The step is the key under which the server looks up a scripted reply; steps without an entry
    // run as usual. "auth" is not such a key but a mark for this test, which brings about the
    // refusal with a wrong password.
    if (std::string(c.step) != "auth") options.replies[c.step] = c.reply;
    // Without a login the library must not be offered AUTH, which it would take.
    if (!c.login) options.mechanisms.clear();
    AiosmtpdServer server(options);
    std::vector<std::string> args = Send(server.Port());
    std::vector<std::string> env;
    if (c.login) {
        args = Send(server.Port(), Login());
        env.push_back(std::string(c.step) == "auth" ? "ZQMAIL_PASSWORD=wrong" : kPasswordEnv);
    }
    const ToolRun run = RunTool(args, env);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    // The warning of a login in the clear comes first; the reason is the last line.
    const size_t reasonAt = run.err.rfind('\n', run.err.size() - 2);
    // The search for the line end starts at the last character but one, so it passes over the one
    // that ends the output. For "w\nr\n" it starts at index 2, finds index 1, and the text from 2
    // on is "r\n". With a single line nothing is found and the whole output is the reason.
    const std::string reason = run.err.substr(reasonAt == std::string::npos ? 0 : reasonAt + 1);
    EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << run.err;
    // The closing quote is part of the search, so the reply must be there in full and not cut off.
    const std::string shown = std::string("the server replied \"") + c.reply + "\"";
    EXPECT_NE(reason.find(shown), std::string::npos) << run.err;
    EXPECT_TRUE(server.Messages().empty());
}

// A 4xx reply gives 75 at whichever step it comes. For a 5xx reply the step decides: 69 at the
// greeting, 65 at the sender, the recipient, DATA and the final dot, 77 at the login. The code can
// override the step, as 530 at MAIL FROM gives 77 where 553 gives 65. A new row needs a name of
// its own and a step that the server knows.
INSTANTIATE_TEST_SUITE_P(
    Readme, ZqmailReplyTable,
    ::testing::Values(
        ReplyCase{"Greeting554", "greeting", "554 5.3.2 not accepting mail", false, 69,
                  "zqmail: service unavailable: the server refused the session in its greeting"},
        ReplyCase{"Greeting421", "greeting", "421 4.3.2 shutting down", false, 75,
                  "zqmail: temporarily refused, try again later: "},
        ReplyCase{"MailFrom451", "mail", "451 4.7.1 greylisted", false, 75,
                  "zqmail: temporarily refused, try again later: "},
        ReplyCase{"MailFrom421", "mail", "421 4.4.2 closing", false, 75,
                  "zqmail: temporarily refused, try again later: "},
        ReplyCase{"MailFrom553", "mail", "553 5.7.1 sender refused", false, 65,
                  "zqmail: address refused: the server refused the sender rcpt@example.test"},
        ReplyCase{"MailFrom530", "mail", "530 5.7.0 Authentication required", false, 77,
                  "zqmail: authentication required: the server wants a login before MAIL FROM"},
        ReplyCase{"RcptTo450", "rcpt", "450 4.2.1 mailbox busy", false, 75,
                  "zqmail: temporarily refused, try again later: "},
        ReplyCase{"RcptTo550", "rcpt", "550 5.1.1 no such user", false, 65,
                  "zqmail: address refused: the server refused the recipient rcpt@example.test"},
        ReplyCase{"Data451", "data", "451 4.3.0 try later", false, 75,
                  "zqmail: temporarily refused, try again later: "},
        ReplyCase{"Data554", "data", "554 5.5.0 no data today", false, 65,
                  "zqmail: message refused: the server refused DATA"},
        ReplyCase{"FinalDot451", "dot", "451 4.3.0 Requested action aborted", false, 75,
                  "zqmail: temporarily refused, try again later: the server refused the message "
                  "after its end (the final dot)"},
        ReplyCase{"FinalDot552", "dot", "552 5.3.4 message too big", false, 65,
                  "zqmail: message refused: the server refused the message after its end"},
        ReplyCase{"AuthRefused", "auth", "535 5.7.8 Authentication credentials invalid", true, 77,
                  "zqmail: authentication refused: "}),
    [](const ::testing::TestParamInfo<ReplyCase>& row) { return std::string(row.param.name); });

// -v shows both sides of the exchange: the server's reply lines, marked, and
// after the handshake the TLS version, cipher and the server's certificate.
TEST(ZqmailDelivery, VerboseShowsTheRepliesAndTheTlsParameters) {
    AiosmtpdServer server(Mode(SmtpServerMode::StartTls));
    const ToolRun run = RunTool(Send(server.Port(), Login({"--ssl", "-v"})), {kPasswordEnv});
    ASSERT_EQ(run.status, 0) << Describe(run);
    // Some of the texts span two lines to tie a reply to its command: "STARTTLS\r\n<-- 220 " fits
    // just the answer to STARTTLS, not the greeting, which is a 220 as well. "TLS: TLSv1." leaves
    // the minor version open, so 1.2 and 1.3 both pass.
    for (const char* shown : {"<-- 220 ", "STARTTLS\r\n<-- 220 ", "TLS: TLSv1.",
                              ", server certificate subject CN=localhost", "<-- 235 ",
                              "MAIL FROM:<zq-user@example.test>\r\n<-- 250 ", "<-- 221 "}) {
        EXPECT_NE(run.err.find(shown), std::string::npos) << shown << "\n" << run.err;
    }
}

TEST(ZqmailDelivery, CaFileOptionTrustsItsCaForThisRun) {
    AiosmtpdServer server(Mode(SmtpServerMode::StartTls));
    const zqtest::TestCertificates& certificates = zqtest::TestCertificates::Get();
    // The environment trusts only an unrelated certificate; --cafile wins.
    const std::vector<std::string> env = {kPasswordEnv,
                                          "SSL_CERT_FILE=" + certificates.SelfSigned().certFile};
    // The counter-check: with this environment and no --cafile the server is not trusted. Without
    // it the success below could come from a trust the system already had.
    EXPECT_EQ(RunTool(Send(server.Port(), Login({"--ssl"})), env).status, 69);
    const ToolRun run =
        RunTool(Send(server.Port(), Login({"--ssl", "--cafile", certificates.CaFile()})), env);
    EXPECT_EQ(run.status, 0) << Describe(run);
    // One mail from two runs: the untrusted run delivered nothing.
    EXPECT_EQ(server.Messages().size(), 1u);
}

TEST(ZqmailDelivery, VerboseShowsTheExchangeAndTheLogButNeverThePassword) {
    for (const char* mechanism : {"LOGIN", "PLAIN"}) {
        SCOPED_TRACE(mechanism);
        AiosmtpdOptions options = Mode(SmtpServerMode::StartTls);
        // With a single mechanism on offer the library cannot choose another, so both ways of
        // sending the password are really tried.
        options.mechanisms = {mechanism};
        AiosmtpdServer server(options);
        const ToolRun run = RunTool(Send(server.Port(), Login({"--ssl", "-v"})), {kPasswordEnv});
        ASSERT_EQ(run.status, 0) << Describe(run);
        // These three checks come before the search for secrets because they prove that the
        // exchange and the log were printed. In an empty output the secrets would be absent as
        // well.
        EXPECT_NE(run.err.find("EHLO "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("MAIL FROM:<zq-user@example.test>"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("ParseEmailAddress Address: rcpt@example.test"), std::string::npos);
        // The password as typed, as LOGIN sends it, and as PLAIN sends it together with the login.
        // The length 18 (1 + 7 + 1 + 9) has to be given: the text begins with a zero byte, at
        // which a string built without a length would end, leaving it empty.
        for (const std::string& secret : {std::string("zq-secret"), Base64("zq-secret"),
                                          Base64(std::string("\0zq-user\0zq-secret", 18))}) {
            EXPECT_EQ(run.err.find(secret), std::string::npos) << secret;
            EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
        }
    }
}

// Neither an inherited ZQ_LOG_FILE nor an inherited ZQ_DEBUG_OUTPUT=1 makes
// a run without -v show anything.
TEST(ZqmailDelivery, LogLinesGoToTheLogFileOnly) {
    AiosmtpdServer server(Mode(SmtpServerMode::StartTls));
    const std::string logFile = tooltest::WriteTempFile("library.log", "");
    const ToolRun run =
        RunTool(Send(server.Port(), Login({"--ssl", "--log", logFile})),
                {kPasswordEnv, "ZQ_LOG_FILE=" + tooltest::WriteTempFile("elsewhere.log", ""),
                 "ZQ_DEBUG_OUTPUT=1"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    // Empty although ZQ_DEBUG_OUTPUT=1 was inherited: without -v the exchange must not appear, and
    // the log lines must be in the file alone.
    EXPECT_EQ(run.err, "");
    std::ifstream in(logFile);
    std::ostringstream logged;
    logged << in.rdbuf();
    EXPECT_NE(logged.str().find("ParseEmailAddress Address: rcpt@example.test"), std::string::npos)
        << logged.str();
}

// The log holds the server, the login and the addresses: a new log file is
// its owner's only, whatever the umask lets through, and an existing one
// keeps the permissions it has.
TEST(ZqmailDelivery, ALogFileMadeIsPrivateAndAnExistingOneKeepsItsMode) {
    if (!tooltest::HasFileModes()) {
        GTEST_SKIP() << "file modes such as 0600 are POSIX; a Windows file takes the access list "
                        "of its directory";
    }
    AiosmtpdServer server(Mode(SmtpServerMode::StartTls));
    const std::string made = tooltest::WriteTempFile("made.log", "");
    // WriteTempFile serves here to get a usable path. The file is removed again so that the tool
    // has to create it, which is the case under test.
    std::remove(made.c_str());
    const std::string existing = tooltest::WriteTempFile("existing.log", "");
    ASSERT_TRUE(tooltest::SetFileMode(existing, 0640));
    // Child processes inherit the umask. With 0 it takes no permission away, so the 0600 expected
    // below can come from nothing but the mode the tool asks for. The old value is kept to be set
    // again after the runs.
    const unsigned umask = tooltest::SetUmask(0);
    for (const std::string& logFile : {made, existing}) {
        const ToolRun run =
            RunTool(Send(server.Port(), Login({"--ssl", "--log", logFile})), {kPasswordEnv});
        ASSERT_EQ(run.status, 0) << Describe(run);
    }
    tooltest::SetUmask(umask);
    EXPECT_EQ(tooltest::FileMode(made), 0600);
    EXPECT_EQ(tooltest::FileMode(existing), 0640);
    // The file was empty before, so a size above 0 shows that the tool wrote to this very file and
    // its mode was put to the test.
    EXPECT_GT(std::filesystem::file_size(existing), 0u);
}

// Read while zqmail waits for the server's greeting: the environment the
// process shows no longer holds the password.
TEST(ZqmailDelivery, ThePasswordLeavesTheEnvironmentTheProcessShows) {
    if (!tooltest::ShowsProcessEnvironment()) {
        GTEST_SKIP() << "the environment a process shows is read from /proc/PID/environ, which "
                        "Windows (Wine too) does not keep";
    }
    zqtest::FakeSmtpServer server;
    server.StaySilent(20000);
    server.Start();
    std::string shown;
    // The last argument is called with the process id while the tool runs. The result of RunTool
    // is not looked at, as the callback stops the process and its status says nothing.
    RunTool(Send(server.Port(), Login({"--ssl"})), {"ZQMAIL_PASSWORD=zq-secret-in-env"}, "",
            [&](int pid) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                // A connection shows that the tool is past its preparations and now waits for the
                // greeting; read earlier, the environment might still hold the password. The limit
                // of ten seconds keeps a tool that never connects from blocking the test.
                while (server.Connections() == 0 && std::chrono::steady_clock::now() < end) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                // Linux lists the entries of a process's environment here, separated by zero
                // bytes, so the file is read whole and as binary, not by lines.
                std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
                shown.assign(std::istreambuf_iterator<char>(in), {});
                // The server sends no greeting, so the tool would go on waiting. Stopping it lets
                // RunTool return.
                tooltest::StopProcess(pid);
            });
    ASSERT_EQ(server.Connections(), 1);
    // Shows that the environment was really read. If the file could not be opened, `shown` would
    // be empty and the next check would pass without proving anything.
    EXPECT_NE(shown.find("SSL_CERT_FILE="), std::string::npos);
    EXPECT_EQ(shown.find("zq-secret-in-env"), std::string::npos);
}

// For cases that send without a login: a server that offers AUTH would draw the library into an
// exchange for which there are no credentials.
AiosmtpdOptions WithoutAuth() {
    AiosmtpdOptions options;
    options.mechanisms = {};
    return options;
}

TEST(ZqmailDelivery, RecipientsAreTrimmedAndOperandsAdded) {
    AiosmtpdServer server(WithoutAuth());
    const ToolRun run = RunTool({"-s", "127.0.0.1", "-p", std::to_string(server.Port()), "-t",
                                 " first@example.test , second@example.test ", "-S", "s", "-b", "b",
                                 "--", "third@example.test"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    // The order is checked too: the addresses of -t as they were given, then the operand after the
    // double dash.
    EXPECT_EQ(mails[0].rcptTo,
              (std::vector<std::string>{"first@example.test", "second@example.test",
                                        "third@example.test"}));
}

// The library's log goes to a file of the tool's own; a TMPDIR that cannot
// hold it does not stop the mail, and the reason of a failure is still read.
TEST(ZqmailDelivery, UnusableTmpdirStillSendsAndExplains) {
    AiosmtpdServer server(WithoutAuth());
    const std::vector<std::string> env = {"TMPDIR=/nonexistent/tmp"};
    const ToolRun run = RunTool({"-s", "127.0.0.1", "-p", std::to_string(server.Port()), "-t",
                                 "rcpt@example.test", "-S", "s", "-b", "b"},
                                env);
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(server.Messages().size(), 1u);
    zqtest::RefusingPort closed;
    // The same environment again, this time with a failure: the reason must still be printed
    // although the directory for temporary files does not exist.
    ExpectFailure({"closed port", 75, "zqmail: no connection: the server refused the connection"},
                  Send(closed.Port()), env);
}

TEST(ZqmailDelivery, BodyFromStandardInput) {
    AiosmtpdServer server(WithoutAuth());
    // The last argument is what the tool reads on standard input. It starts with the UTF-8 byte
    // order mark, which must not reach the mail, while the line ends must arrive as they are.
    const ToolRun run = RunTool({"-s", "127.0.0.1", "-p", std::to_string(server.Port()), "-t",
                                 "rcpt@example.test", "-S", "s", "-B", "-"},
                                {}, "\xEF\xBB\xBFLine one\r\nLine two\r\n");
    ASSERT_EQ(run.status, 0) << Describe(run);
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Body().find("\xEF\xBB\xBF"), std::string::npos);
    EXPECT_NE(mails[0].Body().find("Line one\r\nLine two\r\n"), std::string::npos);
}

TEST(ZqmailUsage, HelpVersionAndMistakes) {
    const ToolRun help = RunTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: zqmail", 0), 0u);
    const ToolRun version = RunTool({"-V"});
    EXPECT_EQ(version.status, 0);
    // The library's file and the OpenSSL it runs with: the one this test links.
    EXPECT_EQ(version.out, std::string("zqmail (ZQEmail) " ZQMAIL_VERSION "\nLibrary: ") +
                               ZQ_LIBRARY_FILE + "\nTLS: " + OpenSSL_version(OPENSSL_VERSION) +
                               "\n");
    // A library that cannot be loaded is no failure of -V: the status stays 0 and the line names
    // the file and says that it cannot be loaded. The comparison stops there, since the reason
    // after it comes from the system.
    const ToolRun unloadable = RunTool({"-V", "--library", "/nonexistent/libZQEmail.so.1"});
    EXPECT_EQ(unloadable.status, 0);
    EXPECT_EQ(unloadable.out.rfind("zqmail (ZQEmail) " ZQMAIL_VERSION
                                   "\nLibrary: /nonexistent/libZQEmail.so.1 (cannot load",
                                   0),
              0u)
        << unloadable.out;
    const ToolRun missing = RunTool({"--server", "127.0.0.1", "--subject", "test"});
    EXPECT_EQ(missing.status, 64);
    EXPECT_NE(missing.err.find("Try 'zqmail --help'."), std::string::npos);
    EXPECT_EQ(RunTool({"--no-such-option"}).status, 64);
}

}  // namespace
