// SPDX-License-Identifier: MIT
// The tool's own logic without a server: command line, recipient list, the
// judgement of the library's failure record, and the man page that must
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

// Tests zqmail's logic inside the test process, without starting the tool. Parse turns an argument
// list into Options or lets a UsageError through; the outcome tests pass error descriptions, debug
// transcripts and log lines to the functions that choose a Cause, an exit status and a reason. The
// cases sit in tables, so a new one is usually one more row. The descriptions follow the pattern
// "text, LineNum = n, AdditionalInfo = details", and the judgement depends on that wording. The
// last test holds the man page against the help text.
Options Parse(std::vector<std::string> args) {
    // The program name must go in before any pointer is taken: the insert can move the strings and
    // leave earlier pointers dangling.
    args.insert(args.begin(), "zqmail");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which therefore must not change until the parse
    // has returned.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    // As for main, argv ends with a null pointer that the count does not include.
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
    // One set of expectations serves all the forms, so an option whose short, separate and equals
    // spellings differ in effect fails here.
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
    // Neither line has a server or a recipient, which RefusesWhatCannotRun shows to be an error
    // for a normal send; these actions must be exempt from that check.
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
    // In "-xv" only the unknown letter x is named, not the rest of the cluster. In "-vp" the v is
    // taken as a flag, and p, now last, has no value left to take.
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
            // Reached only when Parse accepts the arguments. ADD_FAILURE records the failure
            // without throwing, so the remaining cases still run.
            ADD_FAILURE() << ::testing::PrintToString(c.args) << " was taken";
        } catch (const zqmail::UsageError& error) {
            // The whole message is compared, which also proves that "hunter2" appears nowhere in
            // it.
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The library takes each item as the address itself; a display name would
// end in a refusal that names no cause.
TEST(ZqmailRecipients, OnlyBareAddressesAreTakenAndTheRejectedOneIsShown) {
    // The rows cover a display name, bare angle brackets, a blank inside the address and quotation
    // marks. Where a good address comes first, only the bad one may be named.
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
        // The server is given so that the refusal can only be about the recipient.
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
    // The size counts lists, not addresses: one -t value stays one entry even with two addresses
    // in it, and JoinRecipients splits it later. The blanks around the addresses do not make them
    // invalid.
    EXPECT_EQ(Parse({"-s", "h", "-t", " a@example.test , b@example.test "}).recipients.size(), 1u);
}

// Under --ssl on a port other than 465, a wait that runs out after the
// server has greeted (inside TLS too) is a time-out like any other: status
// 75, and no advice about port 465; only a server that never greeted wanted
// TLS from the first byte.
TEST(ZqmailOutcome, ATimeOutAfterTheGreetingUnderSslIsATimeOut) {
    for (const uint32_t step :
         {ZQ_STEP_TLS_HANDSHAKE, ZQ_STEP_EHLO, ZQ_STEP_MAIL_FROM, ZQ_STEP_MESSAGE}) {
        ZQFailure record{};
        record.size = sizeof record;
        record.cause = ZQ_CAUSE_TIMEOUT;
        record.step = step;
        const zqmail::Outcome outcome = zqmail::JudgeSend(ZQ_E_SEND_FAILED, record, {true, 587});
        EXPECT_EQ(zqmail::ExitStatus(outcome.cause), 75) << step;
        EXPECT_EQ(outcome.reason.find("465"), std::string::npos) << outcome.reason;
    }
    ZQFailure silent{};
    silent.size = sizeof silent;
    silent.cause = ZQ_CAUSE_TIMEOUT;
    silent.step = ZQ_STEP_GREETING;
    EXPECT_EQ(zqmail::JudgeSend(ZQ_E_SEND_FAILED, silent, {true, 587}).cause, Cause::TlsFailed);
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

// Every cause of the failure record gives the status of the README's table.
TEST(ZqmailOutcome, EachCauseOfTheRecordGivesItsStatus) {
    const struct {
        uint32_t cause;
        int status;
    } cases[] = {
        {ZQ_CAUSE_INPUT, 65},
        {ZQ_CAUSE_HOST_NOT_FOUND, 68},
        {ZQ_CAUSE_CONNECT, 75},
        {ZQ_CAUSE_TIMEOUT, 75},
        {ZQ_CAUSE_TLS, 69},
        {ZQ_CAUSE_UNAVAILABLE, 69},
        {ZQ_CAUSE_AUTH_REFUSED, 77},
        {ZQ_CAUSE_AUTH_UNAVAILABLE, 77},
        {ZQ_CAUSE_AUTH_REQUIRED, 77},
        {ZQ_CAUSE_SENDER_REFUSED, 65},
        {ZQ_CAUSE_RECIPIENT_REFUSED, 65},
        {ZQ_CAUSE_MESSAGE_REFUSED, 65},
        {ZQ_CAUSE_TRY_LATER, 75},
        {ZQ_CAUSE_SMTPUTF8_REQUIRED, 65},
        {ZQ_CAUSE_PROTOCOL, 70},
        {ZQ_CAUSE_LOCAL, 70},
    };
    for (const auto& c : cases) {
        ZQFailure record{};
        record.size = sizeof record;
        record.cause = c.cause;
        EXPECT_EQ(zqmail::ExitStatus(zqmail::CauseOfRecord(record)), c.status) << c.cause;
    }
}

// The line is the record's reason, the server's reply on one line and the
// remedy, as they are.
TEST(ZqmailOutcome, TheLineCarriesReasonReplyAndRemedy) {
    ZQFailure record{};
    record.size = sizeof record;
    record.cause = ZQ_CAUSE_AUTH_REFUSED;
    record.step = ZQ_STEP_AUTH;
    record.reply_code = 534;
    const std::u16string reason = u"authentication refused: Bad login or password";
    const std::u16string reply = u"534-5.7.9 one\n534 5.7.9 two";
    const std::u16string remedy = u"create an app password";
    std::copy(reason.begin(), reason.end(), record.reason);
    std::copy(reply.begin(), reply.end(), record.server_reply);
    std::copy(remedy.begin(), remedy.end(), record.remedy);
    const zqmail::Outcome outcome = zqmail::JudgeSend(ZQ_E_SEND_FAILED, record);
    EXPECT_EQ(outcome.cause, Cause::AuthRefused);
    EXPECT_EQ(outcome.reason,
              "authentication refused: Bad login or password; the server replied \"534-5.7.9 one "
              "534 5.7.9 two\"; create an app password");
    ZQFailure none{};
    EXPECT_EQ(zqmail::JudgeSend(ZQ_OK, none).cause, Cause::Sent);
    EXPECT_EQ(zqmail::JudgeSend(ZQ_E_SEND_FAILED, none).cause, Cause::Software);
    EXPECT_EQ(zqmail::JudgeSend(ZQ_E_SETINFO_BAD_SERVER, none).reason,
              "the library returned 0x0423E245: settings: server missing or 260 or more "
              "characters long");
}

// With --ssl on a port other than 465 zqmail speaks STARTTLS; a server that
// wants TLS from the first byte closes or stays silent before any greeting.
TEST(ZqmailOutcome, NoGreetingUnderSslOnAPortOtherThan465IsATlsFailure) {
    for (const uint32_t cause : {ZQ_CAUSE_TIMEOUT, ZQ_CAUSE_PROTOCOL}) {
        ZQFailure record{};
        record.size = sizeof record;
        record.cause = cause;
        record.step = ZQ_STEP_GREETING;
        EXPECT_EQ(zqmail::CauseOfRecord(record, {true, 587}), Cause::TlsFailed);
        EXPECT_NE(
            zqmail::JudgeSend(ZQ_E_SEND_FAILED, record, {true, 587}).reason.find("use port 465"),
            std::string::npos);
        EXPECT_NE(zqmail::CauseOfRecord(record, {true, 465}), Cause::TlsFailed);
        EXPECT_NE(zqmail::CauseOfRecord(record, {false, 587}), Cause::TlsFailed);
        record.reply_code = 554;
        EXPECT_NE(zqmail::CauseOfRecord(record, {true, 587}), Cause::TlsFailed);
    }
}

// Collects the distinct long options of a text. The set drops repeats and order, so two texts can
// be compared by the options they name, however often and wherever they do so. A bare double dash
// does not match, because a lower-case letter must follow.
std::set<std::string> LongOptions(const std::string& text) {
    std::set<std::string> found;
    const std::regex option("--[a-z][a-z0-9-]*");
    // A default-constructed sregex_iterator marks the end of the matches.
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
    // A page that could not be opened reads as empty text; stopping here reports that plainly
    // instead of as a list of missing options.
    ASSERT_FALSE(plain.empty());
    // Equal sets catch both directions: an option the page lacks and one the help text no longer
    // has.
    EXPECT_EQ(LongOptions(plain), LongOptions(zqmail::HelpText("lib")));
}

}  // namespace
