// SPDX-License-Identifier: MIT
// The tool's own logic without a server: command line, recipient list, the
// reading of the library's failure descriptions, and the man page that must
// follow the help text.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "ClearText.h"
#include "CommandLine.h"
#include "Outcome.h"

namespace {

using zqmail::Cause;
using zqmail::Options;

Options Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zqmail");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return zqmail::ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

TEST(ZqmailCommandLine, ShortLongAndEqualsFormsMeanTheSame) {
    const std::vector<std::vector<std::string>> forms = {
        {"-s", "mail.example.org", "-p", "587", "-e", "-u", "backup", "-t", "a@x.org", "-S", "Hi",
         "-b", "Text", "-v"},
        {"--server", "mail.example.org", "--port", "587", "--ssl", "--login", "backup", "--to",
         "a@x.org", "--subject", "Hi", "--body", "Text", "--verbose"},
        {"--server=mail.example.org", "--port=587", "--ssl", "--login=backup", "--to=a@x.org",
         "--subject=Hi", "--body=Text", "--verbose"},
    };
    for (const auto& form : forms) {
        const Options options = Parse(form);
        EXPECT_EQ(options.server, "mail.example.org");
        EXPECT_EQ(options.port, 587);
        EXPECT_TRUE(options.ssl);
        EXPECT_EQ(options.login, "backup");
        EXPECT_TRUE(options.haveLogin);
        EXPECT_EQ(zqmail::JoinRecipients(options.recipients), "a@x.org");
        EXPECT_EQ(options.subject, "Hi");
        EXPECT_EQ(options.body, "Text");
        EXPECT_TRUE(options.verbose);
    }
}

TEST(ZqmailCommandLine, OperandsAndThoseAfterDoubleDashAreRecipients) {
    const Options options = Parse({"-s", "h", "-t", "a@x.org", "b@y.org", "--", "-odd@z.org"});
    EXPECT_EQ(zqmail::JoinRecipients(options.recipients), "a@x.org,b@y.org,-odd@z.org");
}

TEST(ZqmailCommandLine, HelpAndVersionNeedNothingElse) {
    EXPECT_EQ(Parse({"-h"}).action, zqmail::Action::Help);
    EXPECT_EQ(Parse({"--version"}).action, zqmail::Action::Version);
    EXPECT_EQ(Parse({"-V", "--port", "1"}).action, zqmail::Action::Version);
}

TEST(ZqmailCommandLine, RefusesWhatCannotRun) {
    const std::vector<std::vector<std::string>> refused = {
        {"-t", "a@x.org"},                                       // no server
        {"-s", "h"},                                             // no recipient
        {"-s", "h", "-t", " , "},                                // only blanks and commas
        {"-s", "h", "-t", "a@x.org", "-p", "65536"},             // port out of range
        {"-s", "h", "-t", "a@x.org", "-p", "25x"},               // not a number
        {"-s", "h", "-t", "a@x.org", "-b", "x", "-B", "f"},      // two bodies
        {"-s", "h", "-t", "a@x.org", "--test-mail", "-b", "x"},  // test mail has its own body
        {"-s", "h", "-t", "a@x.org", "--ask-password", "--password-file", "f"},
        {"-s", "h", "-t", "a@x.org", "--password", "secret"},      // never on the command line
        {"-s", "h", "-t", "a@x.org", "--port"},                    // value missing
        {"-s", "h", "-t", "a@x.org", "--oauth2-token-file", "f"},  // a token needs a login
        {"-s", "h", "-t", "a@x.org", "-u", "u", "--oauth2-token-file", "f",
         "--oauth2-token-command", "c"},  // two tokens
        {"-s", "h", "-t", "a@x.org", "-u", "u", "--oauth2-token-file", "f", "--password-file",
         "p"},  // a token and a password
    };
    for (const auto& args : refused) {
        EXPECT_THROW(Parse(args), zqmail::UsageError) << ::testing::PrintToString(args);
    }
}

// getopt_long would echo the whole argument; the tool names only the option,
// so a password typed in the wrong place is not printed back.
TEST(ZqmailCommandLine, MistakesNameTheOptionButNeverItsValue) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--passwordx=hunter2"}, "unknown or ambiguous option --passwordx"},
        {{"--pass=hunter2"}, "unknown or ambiguous option --pass"},
        {{"--ssl=hunter2"}, "option --ssl takes no value"},
        {{"--ssl", "-xv"}, "unknown or ambiguous option -x"},
        {{"-s", "h", "--port"}, "option --port needs a value"},
        {{"-s", "h", "-vp"}, "option -p needs a value"},
    };
    for (const auto& c : cases) {
        try {
            Parse(c.args);
            ADD_FAILURE() << ::testing::PrintToString(c.args) << " was taken";
        } catch (const zqmail::UsageError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The library takes each item as the address itself; a display name would
// end in a refusal that names no cause.
TEST(ZqmailRecipients, OnlyBareAddressesAreTakenAndTheRejectedOneIsShown) {
    const struct {
        std::vector<std::string> args;
        const char* rejected;
    } cases[] = {
        {{"-t", "Admin <admin@example.test>"}, "Admin <admin@example.test>"},
        {{"-t", "ok@example.test, <ops@example.test>"}, "<ops@example.test>"},
        {{"-t", "ok@example.test", "Two Words@example.test"}, "Two Words@example.test"},
        {{"-t", "\"Admin\"@example.test"}, "\"Admin\"@example.test"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-s", "h"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        try {
            Parse(args);
            ADD_FAILURE() << ::testing::PrintToString(args) << " was taken";
        } catch (const zqmail::UsageError& error) {
            EXPECT_EQ(error.what(), std::string("the recipient \"") + c.rejected +
                                        "\" is not a bare address: zqmail takes bare addresses "
                                        "only (name@example.com, without a display name or "
                                        "angle brackets)");
        }
    }
    EXPECT_EQ(Parse({"-s", "h", "-t", " a@example.test , b@example.test "}).recipients.size(), 1u);
}

// A wait that ran out names the command whose reply never came, read from
// the library's debug output (client texts, server lines marked "<-- ").
TEST(ZqmailOutcome, ATimeOutNamesTheStepWhoseReplyNeverCame) {
    const std::string start = "<-- 220 fake ESMTP\r\nEHLO me\r\n<-- 250 fake\r\n";
    const struct {
        std::string transcript;
        const char* step;
    } cases[] = {
        {"", "the greeting"},
        {"TLS: TLSv1.3, cipher X, server certificate subject CN=x\r\n", "the greeting"},
        {"<-- 220 fake ESMTP\r\nEHLO me\r\n", "EHLO"},
        {start + "MAIL FROM:<a@x.test>\r\n", "MAIL FROM"},
        {start + "MAIL FROM:<a@x.test>\r\n<-- 250 ok\r\nRCPT TO:<b@x.test>\r\n", "RCPT TO"},
        {start + "DATA\r\n", "DATA"},
        {start + "DATA\r\n<-- 354 go\r\nSubject: s\r\n\r\nbody\r\n\r\n.\r\n",
         "the end of the message (the final dot)"},
        {start + "AUTH LOGIN\r\n", "AUTH LOGIN"},
        {start + "AUTH LOGIN\r\n<-- 334 VXNlcm5hbWU6\r\n", "the AUTH answer"},
        {start + "STARTTLS\r\n", "STARTTLS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transcript);
        EXPECT_EQ(zqmail::UnansweredStep(c.transcript), c.step);
    }
    const zqmail::Outcome outcome =
        zqmail::ExplainSendError("Server not responding, LineNum = 1, AdditionalInfo = NULL", {},
                                 start + "MAIL FROM:<a@x.test>\r\n");
    EXPECT_EQ(outcome.cause, Cause::ConnectionFailed);
    EXPECT_EQ(zqmail::ExitStatus(outcome.cause), 75);
    EXPECT_EQ(outcome.reason, "timed out: the server sent no reply to MAIL FROM in time");
}

// Under --ssl on a port other than 465, a wait that runs out after the
// server has greeted (inside TLS too) is a time-out like any other: status
// 75, with the step named, and no advice about port 465.
TEST(ZqmailOutcome, ATimeOutAfterTheGreetingUnderSslIsATimeOut) {
    const std::string silent = "Server not responding, LineNum = 2, AdditionalInfo = NULL";
    const std::string tls =
        "<-- 220 fake ESMTP\r\nEHLO me\r\n<-- 250-fake\r\n<-- 250 STARTTLS\r\n"
        "STARTTLS\r\n<-- 220 go ahead\r\n"
        "TLS: TLSv1.3, cipher X, server certificate subject CN=x\r\n";
    const struct {
        std::string transcript;
        const char* step;
    } cases[] = {
        {tls + "EHLO me\r\n", "EHLO"},
        {tls + "EHLO me\r\n<-- 250 fake\r\nMAIL FROM:<a@x.test>\r\n", "MAIL FROM"},
        {tls + "EHLO me\r\n<-- 250 fake\r\nDATA\r\n<-- 354 go\r\nbody\r\n.\r\n",
         "the end of the message (the final dot)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transcript);
        const zqmail::Outcome outcome = zqmail::ExplainSendError(silent, {true, 587}, c.transcript);
        EXPECT_EQ(outcome.cause, Cause::ConnectionFailed);
        EXPECT_EQ(zqmail::ExitStatus(outcome.cause), 75);
        EXPECT_EQ(outcome.reason,
                  std::string("timed out: the server sent no reply to ") + c.step + " in time");
    }
    // No line of the server at all: it wanted TLS from the first byte.
    EXPECT_EQ(zqmail::ExplainSendError(silent, {true, 587}, "").cause, Cause::TlsFailed);
}

// Which exchanges let the password cross readable, from the debug output:
// AUTH LOGIN's line shows, AUTH PLAIN's (it carries the credentials) never
// does, and inside TLS nothing crosses readable.
TEST(ZqmailClearText, OnlyLoginOrPlainOutsideTlsCarryThePasswordReadable) {
    const std::string ehlo =
        "<-- 220 fake ESMTP\r\nEHLO me\r\n<-- 250-fake\r\n"
        "<-- 250 AUTH LOGIN PLAIN CRAM-MD5\r\n";
    const struct {
        const char* what;
        std::string transcript;
        bool crossed;
    } cases[] = {
        {"LOGIN",
         ehlo + "AUTH LOGIN\r\n<-- 334 VXNlcm5hbWU6\r\n<-- 334 UGFzc3dvcmQ6\r\n"
                "<-- 235 ok\r\nMAIL FROM:<a@x.test>\r\n",
         true},
        {"PLAIN", ehlo + "<-- 235 ok\r\nMAIL FROM:<a@x.test>\r\n", true},
        {"PLAIN refused", ehlo + "<-- 535 no\r\nQUIT\r\n", true},
        {"CRAM-MD5", ehlo + "AUTH CRAM-MD5\r\n<-- 334 PDEyMz4=\r\n<-- 235 ok\r\n", false},
        {"DIGEST-MD5", ehlo + "AUTH DIGEST-MD5\r\n<-- 334 bm9uY2U9IngiCg==\r\n", false},
        {"no AUTH", ehlo + "MAIL FROM:<a@x.test>\r\n<-- 250 ok\r\n", false},
        {"greeting only", "<-- 220 fake ESMTP\r\n", false},
        {"inside TLS",
         ehlo + "STARTTLS\r\n<-- 220 go\r\nTLS: TLSv1.3, cipher X, server "
                "certificate subject CN=x\r\nEHLO me\r\n<-- 250 AUTH LOGIN\r\n"
                "<-- 235 ok\r\n",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zqmail::PasswordCrossedInTheClear(c.transcript), c.crossed) << c.what;
    }
}

TEST(ZqmailRecipients, BlanksAroundCommasAreTrimmed) {
    struct Case {
        std::vector<std::string> lists;
        const char* joined;
    };
    const Case cases[] = {
        {{"a@x.org, b@y.org"}, "a@x.org,b@y.org"},
        {{" a@x.org ,\tb@y.org\t"}, "a@x.org,b@y.org"},
        {{"a@x.org,,b@y.org,"}, "a@x.org,b@y.org"},
        {{"a@x.org", " b@y.org , c@z.org"}, "a@x.org,b@y.org,c@z.org"},
        {{"Two Words@x.org"}, "Two Words@x.org"},
        {{" , "}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(zqmail::JoinRecipients(c.lists), c.joined);
}

TEST(ZqmailOutcome, FailureDescriptionsGiveTheirCause) {
    struct Case {
        const char* description;
        Cause cause;
        int status;
    };
    const Case cases[] = {
        {"Bad login or password, LineNum = 1, AdditionalInfo = reply_code = 535, RecvBuf = 535 "
         "no\r\n, SendBuf = NULL",
         Cause::AuthRefused, 77},
        {"Server returned error after sending AUTH PLAIN, LineNum = 1, AdditionalInfo = x",
         Cause::AuthRefused, 77},
        // 421 closes the service wherever it comes, AUTH included; 530 to MAIL FROM
        // asks for a login; after the final dot the reply's class decides.
        {"Bad login or password, LineNum = 1, AdditionalInfo = reply_code = 454, x",
         Cause::AuthRefused, 77},
        {"Server returned error after sending AUTH LOGIN, LineNum = 1, AdditionalInfo = reply_code "
         "= 421, x",
         Cause::TemporaryFailure, 75},
        {"Server returned error after sending MAIL FROM, LineNum = 1, AdditionalInfo = reply_code "
         "= 530, x",
         Cause::AuthRefused, 77},
        {"Error in message body, LineNum = 1, AdditionalInfo = reply_code = 452, x",
         Cause::TemporaryFailure, 75},
        {"Error in message body, LineNum = 1, AdditionalInfo = reply_code = 554, x",
         Cause::AddressRefused, 65},
        {"Server returned error after sending EHLO, LineNum = 1, AdditionalInfo = reply_code = "
         "421, x",
         Cause::TemporaryFailure, 75},
        {"SSL problem, LineNum = 1, AdditionalInfo = NULL", Cause::TlsFailed, 69},
        {"The STARTTLS command is not supported by the server, LineNum = 1, AdditionalInfo = NULL",
         Cause::TlsFailed, 69},
        {"Unable to determine remote server, LineNum = 1, AdditionalInfo = 11001",
         Cause::HostNotFound, 68},
        {"Undefined error id, LineNum = 1, AdditionalInfo = WSAGetLastError = 0, res = 1, optVal = "
         "10061",
         Cause::ConnectionFailed, 75},
        {"Undefined error id, LineNum = 1, AdditionalInfo = NULL", Cause::ConnectionFailed, 75},
        {"Server not responding, LineNum = 1, AdditionalInfo = NULL", Cause::ConnectionFailed, 75},
        {"Server returned error after sending RCPT TO, LineNum = 1, AdditionalInfo = x",
         Cause::AddressRefused, 65},
        {"Server returned error after sending MAIL FROM, LineNum = 1, AdditionalInfo = x",
         Cause::AddressRefused, 65},
        {"Server returned error after sending DATA, LineNum = 1, AdditionalInfo = reply_code = "
         "554, x",
         Cause::AddressRefused, 65},
        {"Server returned error after sending RCPT TO, LineNum = 1, AdditionalInfo = reply_code = "
         "550, x",
         Cause::AddressRefused, 65},
        // 4xx at the envelope or DATA is temporary (greylisting, 452): try again later.
        {"Server returned error after sending MAIL FROM, LineNum = 1, AdditionalInfo = reply_code "
         "= 421, x",
         Cause::TemporaryFailure, 75},
        {"Server returned error after sending RCPT TO, LineNum = 1, AdditionalInfo = reply_code = "
         "450, x",
         Cause::TemporaryFailure, 75},
        {"Server returned error after sending DATA, LineNum = 1, AdditionalInfo = reply_code = "
         "452, x",
         Cause::TemporaryFailure, 75},
        // A token for a server that offers no bearer mechanism cannot authenticate.
        {"AUTH LOGIN is not supported by the server, LineNum = 1, AdditionalInfo = the server "
         "offers neither OAUTHBEARER nor XOAUTH2",
         Cause::AuthRefused, 77},
        {"Server has closed the connection, LineNum = 1, AdditionalInfo = NULL", Cause::Software,
         70},
        {"Undefined error id, LineNum = 1, AdditionalInfo = WSAGetLastError = 5", Cause::Software,
         70},
    };
    for (const Case& c : cases) {
        const zqmail::Outcome outcome = zqmail::ExplainSendError(c.description);
        EXPECT_EQ(outcome.cause, c.cause) << c.description;
        EXPECT_EQ(zqmail::ExitStatus(outcome.cause), c.status) << c.description;
        EXPECT_FALSE(outcome.reason.empty());
    }
    EXPECT_EQ(zqmail::ExplainSendError(cases[0].description).reason,
              "authentication refused: Bad login or password; the server replied \"535 no\"");
    // A failed handshake names OpenSSL's reason; without one the text stays alone.
    const std::string tlsHint =
        zqmail::ExplainSendError("SSL problem, LineNum = 1, AdditionalInfo = NULL").reason;
    EXPECT_EQ(tlsHint.rfind("TLS failed: SSL problem (check", 0), 0u) << tlsHint;
    const std::string named =
        zqmail::ExplainSendError("SSL problem, LineNum = 1, AdditionalInfo = hostname mismatch")
            .reason;
    EXPECT_EQ(named.rfind("TLS failed: SSL problem: hostname mismatch (check", 0), 0u) << named;
}

// With --ssl on a port other than 465 zqmail speaks STARTTLS; a server that
// wants TLS from the first byte closes or stays silent before any greeting.
TEST(ZqmailOutcome, NoGreetingUnderSslOnAPortOtherThan465IsATlsFailure) {
    using zqmail::SendContext;
    const std::string closed =
        "Server has closed the connection, LineNum = 36, AdditionalInfo = NULL";
    const std::string silent = "Server not responding, LineNum = 2, AdditionalInfo = NULL";
    const std::string badGreeting =
        "Server not responding, LineNum = 2, AdditionalInfo = reply_code = 554, "
        "pEntry->valid_reply_code = 220, command = 0, send_timeout = 0, recv_timeout = 300, "
        "error = 402, RecvBuf = 554 go away\r\n, SendBuf = NULL";
    const std::string ehloTimeout =
        "Server not responding, LineNum = 2, AdditionalInfo = reply_code = 554, "
        "pEntry->valid_reply_code = 250, command = 1, send_timeout = 300, recv_timeout = 300, "
        "error = 402, RecvBuf = 554 no\r\n, SendBuf = EHLO x\r\n";
    const struct {
        const std::string& description;
        SendContext context;
        Cause cause;
    } cases[] = {
        {closed, {true, 587}, Cause::TlsFailed},
        {silent, {true, 2525}, Cause::TlsFailed},
        // A server that greets with a refusal did greet: it speaks plain SMTP.
        {badGreeting, {true, 25}, Cause::ServiceUnavailable},
        {ehloTimeout, {true, 587}, Cause::ConnectionFailed},
        {closed, {true, 465}, Cause::Software},
        {closed, {false, 587}, Cause::Software},
        {silent, {false, 587}, Cause::ConnectionFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description + " on port " + std::to_string(c.context.port));
        const zqmail::Outcome outcome = zqmail::ExplainSendError(c.description, c.context);
        EXPECT_EQ(outcome.cause, c.cause) << outcome.reason;
        if (c.cause == Cause::TlsFailed) {
            EXPECT_EQ(zqmail::ExitStatus(outcome.cause), 69);
            EXPECT_NE(outcome.reason.find("use port 465"), std::string::npos) << outcome.reason;
        }
    }
    // Unknown texts show only what comes before the line number.
    EXPECT_EQ(zqmail::ExplainSendError(closed).reason,
              "sending failed: Server has closed the connection");
    EXPECT_EQ(zqmail::ExplainSendError(
                  "The STARTTLS command is not supported by the server, LineNum = 1, "
                  "AdditionalInfo = NULL")
                  .reason,
              "TLS failed: The STARTTLS command is not supported by the server (the server "
              "offers no STARTTLS on this port: use port 465 if it wants TLS from the first "
              "byte, or drop --ssl)");
}

TEST(ZqmailOutcome, ReadsTheLastSendErrorOfTheLoggersLines) {
    const std::string log =
        "2024-05-01T12:00:00.000Z level=1 module=62 ZQ:RKT : CEMail ParseEmailAddress Address: "
        "a@x.org\n"
        "2024-05-01T12:00:01.000Z level=1 module=62 ZQ:\\nNuv : CEMail SendEMail Error: "
        "Server returned error after sending RCPT TO, LineNum = 9, AdditionalInfo = "
        "reply_code = 550, RecvBuf = 550 5.1.1 mailbox unavailable\\r\\n, SendBuf = RCPT "
        "TO:<a@x.org>\\r\\n\n";
    const std::string description = zqmail::LastSendError(log);
    EXPECT_EQ(description.rfind("Server returned error after sending RCPT TO, LineNum = 9", 0), 0u);
    const zqmail::Outcome outcome = zqmail::JudgeSend(ZQ_E_SEND_FAILED, log);
    EXPECT_EQ(outcome.cause, Cause::AddressRefused);
    EXPECT_NE(outcome.reason.find("\"550 5.1.1 mailbox unavailable\""), std::string::npos);
    EXPECT_EQ(zqmail::JudgeSend(ZQ_OK, log).cause, Cause::Sent);
    EXPECT_EQ(zqmail::JudgeSend(ZQ_E_SEND_FAILED, "").cause, Cause::Software);
    EXPECT_EQ(zqmail::JudgeSend(ZQ_E_SETINFO_BAD_SERVER, "").cause, Cause::Software);
}

std::set<std::string> LongOptions(const std::string& text) {
    std::set<std::string> found;
    const std::regex option("--[a-z][a-z0-9-]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

TEST(ZqmailManPage, NamesEveryOptionOfTheHelpTextAndNoOther) {
    std::ifstream in(ZQ_SOURCE_DIR "/tools/zqmail.1");
    std::ostringstream page;
    page << in.rdbuf();
    // roff writes a hyphen as \-.
    const std::string plain = std::regex_replace(page.str(), std::regex(R"(\\-)"), "-");
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(LongOptions(plain), LongOptions(zqmail::HelpText("lib")));
}

}  // namespace
