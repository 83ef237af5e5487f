// SPDX-License-Identifier: MIT
// The failure record through its export, as a host reads it: one scripted
// server per cause a server can produce and per known remedy, the record
// after a success, and the export's edge cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "HostSupport.h"
#include "host/HostSystem.h"
#include "support/FakeSmtpServer.h"
#include "support/LoopbackPorts.h"
#include "support/ReferenceBase64.h"
#include "support/SmtpScripts.h"
#include "support/TestCertificates.h"
#include "unicode/Unicode.h"

namespace {

using hosttest::HostLibrary;
using hosttest::LogTexts;
using hosttest::LogWatch;
using hosttest::MailSettings;
using ::testing::HasSubstr;
using zqtest::FakeSmtpServer;

using GetLastFailureFn = ResultCode (*)(IEMail*, ZQFailure*);

// Throws instead of handing back a library with a null handle, so callers can use its function
// pointers unchecked. An exception thrown in a test body makes GoogleTest fail that one case and
// go on with the next.
const HostLibrary& Library() {
    const HostLibrary& library = HostLibrary::Built();
    if (library.handle == nullptr) throw std::runtime_error("cannot load " ZQ_LIBRARY_PATH);
    return library;
}

// Finds the export by name at run time, so a missing or renamed export shows as a failed case and
// not as a link error. The cast is unchecked: GetLastFailureFn has to match the export's real
// signature and calling convention.
GetLastFailureFn GetLastFailure() {
    auto function = reinterpret_cast<GetLastFailureFn>(
        hosttest::FindExport(Library().handle, "EmailGetLastFailure"));
    if (function == nullptr) throw std::runtime_error("no export EmailGetLastFailure");
    return function;
}

// No length is passed, so the text must end in a NUL. Converting to UTF-8 lets the cases compare
// with plain literals and print readable text on a mismatch.
std::string Narrow(const char16_t* text) { return unicode::Utf16ToUtf8(text); }

// A record filled with a pattern, so that a call that writes nothing shows.
ZQFailure Poisoned() {
    ZQFailure record;
    // Fills padding bytes as well as fields, so two poisoned records can be compared with memcmp.
    std::memset(&record, 0xA5, sizeof record);
    // Has to come after the memset, which would overwrite it. The export refuses a record whose
    // size field holds another value.
    record.size = sizeof(ZQFailure);
    return record;
}

// A mail object with the settings taken, released at the end of the case.
class Mail {
public:
    // Problems are thrown, because the ASSERT macros of GoogleTest return from the function and
    // cannot be used in a constructor.
    explicit Mail(const MailSettings& settings) : handle_(Library().Init()) {
        if (handle_ == nullptr) throw std::runtime_error("EmailInit gave no handle");
        if (Library().SetInfo(handle_, settings.server.c_str(), settings.port,
                              settings.login.c_str(), settings.password.c_str(), settings.flags,
                              u"", u"", u"", nullptr) != ZQ_OK) {
            throw std::runtime_error("EmailSetSMTPInfo refused the settings");
        }
        // Without a token the setter is not called at all, so those cases run with just the login
        // and password given above.
        if (settings.oauth2Token &&
            Library().SetOAuth2Token(handle_, settings.oauth2Token->c_str()) != ZQ_OK) {
            throw std::runtime_error("EmailSetOAuth2Token refused the token");
        }
    }
    ~Mail() { Library().Uninit(handle_); }
    // The object owns its handle. A copy would make two destructors call Uninit on the same one.
    Mail(const Mail&) = delete;
    Mail& operator=(const Mail&) = delete;

    // Returns the raw result, since the cases expect success, a failed send or an argument error
    // in turn. The recipients are the one thing that varies between sends.
    ResultCode Send(const char16_t* recipients) {
        return Library().Send(handle_, recipients, u"Backup report", u"All tasks ended well.\r\n",
                              nullptr);
    }
    // Reads into a poisoned record, so a field the export leaves unset shows up: an unwritten
    // cause would read 0xA5A5A5A5 and match no expected value. Each call asks the export again, so
    // the result belongs to the latest send on this handle.
    ZQFailure LastFailure() {
        ZQFailure record = Poisoned();
        if (GetLastFailure()(handle_, &record) != ZQ_OK) {
            throw std::runtime_error("EmailGetLastFailure refused a good call");
        }
        return record;
    }
    // For cases that call the export themselves with a bad pointer or size. Ownership stays with
    // this object.
    IEMail* get() const { return handle_; }

private:
    IEMail* handle_;
};

// ---- The scripts -----------------------------------------------------------------------

constexpr const char* kGreeting = "220 fake.test ESMTP\r\n";
// Offers no AUTH, so the scripts built on it go from EHLO straight to MAIL FROM. In a multi-line
// reply "250-" announces more lines and "250 " marks the last.
constexpr const char* kEhloPlain = "250-fake.test\r\n250 8BITMIME\r\n";
constexpr const char* kEhloAuthLogin = "250-fake.test\r\n250 AUTH LOGIN\r\n";

// Plays a whole LOGIN exchange: two 334 challenges, each answered by one line whose content is not
// checked, then `reply` as the verdict. `reply` is sent as given, so it must carry its own CRLF.
// The client is expected to end with QUIT after the refusal.
void FailLogin(FakeSmtpServer& server, const char* reply) {
    zqtest::Greet(server, kEhloAuthLogin);
    server.ExpectLine("AUTH LOGIN")
        .Send("334 VXNlcm5hbWU6\r\n")
        .ReadLine()
        .Send("334 UGFzc3dvcmQ6\r\n")
        .ReadLine()
        .Send(reply)
        .ExpectLine("QUIT")
        .Send("221 bye\r\n");
}

// Refuses the sender with `reply`, which must end in CRLF. No login takes place, so the same
// script serves refusals of the sender and demands for encryption.
void FailMailFrom(FakeSmtpServer& server, const char* reply) {
    zqtest::Greet(server, kEhloPlain);
    server.ExpectPrefix("MAIL FROM:").Send(reply).ExpectLine("QUIT").Send("221 bye\r\n");
}

// Two recipients; the second is refused with `reply`.
void FailSecondRecipient(FakeSmtpServer& server, const char* reply) {
    zqtest::Greet(server, kEhloPlain);
    server.ExpectPrefix("MAIL FROM:")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<a@r.test>")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<b@r.test>")
        .Send(reply)
        .ExpectLine("QUIT")
        .Send("221 bye\r\n");
}

// Lets the message through and answers its closing dot with `reply`. This separates
// ZQ_STEP_MESSAGE from ZQ_STEP_DATA, where the DATA command itself is refused.
void FailAfterDot(FakeSmtpServer& server, const char* reply) {
    zqtest::Greet(server, kEhloPlain);
    server.ExpectPrefix("MAIL FROM:")
        .Send("250 ok\r\n")
        .ExpectPrefix("RCPT TO:")
        .Send("250 ok\r\n")
        .ExpectLine("DATA")
        .Send("354 go on\r\n")
        .ReadUntil("\r\n.\r\n")
        .Send(reply)
        .ExpectLine("QUIT")
        .Send("221 bye\r\n");
}

void Deliver(FakeSmtpServer& server) {
    zqtest::Greet(server, kEhloPlain);
    zqtest::Transaction(server, 1).ExpectLine("QUIT").Send("221 bye\r\n");
}

// ---- One case per cause and per remedy row ------------------------------------------------

struct RecordCase {
    // Becomes the test's name through CaseName, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* what;
    std::function<void(FakeSmtpServer&)> script;
    uint32_t cause;
    uint32_t step;
    // 0 when no server reply caused the failure, as when the connection closes or the client gives
    // up by itself.
    int32_t replyCode;
    // Empty when the reply carries no such code, as in "354 again?".
    const char* enhancedStatus;
    const char* replyText;  // the whole server_reply
    // The sender for a refusal at MAIL FROM, the refused recipient at RCPT TO, and empty where no
    // single address is to blame.
    const char* address;
    const char* remedyWord;  // "": no remedy
    const char16_t* recipients = u"a@r.test";
    // When set, the case logs in with this token and an empty password.
    std::optional<std::u16string> token = std::nullopt;
};

std::string CaseName(const ::testing::TestParamInfo<RecordCase>& info) { return info.param.what; }

class FailureRecordTable : public ::testing::TestWithParam<RecordCase> {};

// Plays the row's script to one send and compares the record field by field. The script is
// complete before the server starts, and the record is read after the server has finished.
TEST_P(FailureRecordTable, TheExportTellsCauseStepReplyAddressAndRemedy) {
    const RecordCase& c = GetParam();
    FakeSmtpServer server;
    c.script(server);
    server.Start();
    MailSettings settings;
    settings.port = server.Port();
    if (c.token) {
        settings.oauth2Token = *c.token;
        // Leaves the token as the only usable credential, so a fallback to a password login cannot
        // hide a token failure.
        settings.password = u"";
    }
    Mail mail(settings);
    LogWatch log;
    // Stops the case here on another result, as the record would then describe something else.
    ASSERT_EQ(mail.Send(c.recipients), ZQ_E_SEND_FAILED);
    server.WaitDone();
    const ZQFailure record = mail.LastFailure();
    // The size was filled in by the caller and must survive the call.
    EXPECT_EQ(record.size, sizeof(ZQFailure));
    EXPECT_EQ(record.cause, c.cause);
    EXPECT_EQ(record.step, c.step);
    EXPECT_EQ(record.reply_code, c.replyCode);
    EXPECT_EQ(Narrow(record.enhanced_status), c.enhancedStatus);
    EXPECT_EQ(Narrow(record.server_reply), c.replyText);
    EXPECT_EQ(Narrow(record.address), c.address);
    // The wording of the reason is not part of the table; it only has to be there.
    EXPECT_FALSE(Narrow(record.reason).empty());
    const std::string remedy = Narrow(record.remedy);
    // Needs its own branch: an empty substring is found in any text, so HasSubstr would accept an
    // unwanted remedy.
    if (*c.remedyWord == '\0') {
        EXPECT_EQ(remedy, "");
    } else {
        EXPECT_THAT(remedy, HasSubstr(c.remedyWord));
        // The log line of the failure is followed by one with the remedy.
        EXPECT_THAT(log.Added(), HasSubstr("ZQ:Nuv : CEMail SendEMail Remedy: " + remedy));
    }
    // No credential enters the record.
    for (const char16_t* field : {record.server_reply, record.reason, record.remedy}) {
        EXPECT_THAT(Narrow(field), ::testing::Not(HasSubstr("zq-secret")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachCause, FailureRecordTable,
    ::testing::Values(
        RecordCase{"Greeting554",
                   [](FakeSmtpServer& s) { s.Send("554 5.3.2 no service here\r\n").Drain(); },
                   ZQ_CAUSE_UNAVAILABLE, ZQ_STEP_GREETING, 554, "5.3.2",
                   "554 5.3.2 no service here", "", ""},
        RecordCase{"Greeting421TlsTooOld",
                   [](FakeSmtpServer& s) {
                       // Cause and remedy are independent: the 421 makes this a
                       // ZQ_CAUSE_TRY_LATER, yet the remedy still speaks of TLS.
                       s.Send("421 4.7.66 TLS 1.0 and 1.1 are not supported\r\n").Drain();
                   },
                   ZQ_CAUSE_TRY_LATER, ZQ_STEP_GREETING, 421, "4.7.66",
                   "421 4.7.66 TLS 1.0 and 1.1 are not supported", "", "TLS"},
        RecordCase{"EhloHostName",
                   [](FakeSmtpServer& s) {
                       s.Send(kGreeting)
                           .ExpectPrefix("EHLO ")
                           .Send("504 5.5.2 <x>: Helo command rejected: need fully-qualified "
                                 "hostname\r\n")
                           .Drain();
                   },
                   ZQ_CAUSE_PROTOCOL, ZQ_STEP_EHLO, 504, "5.5.2",
                   "504 5.5.2 <x>: Helo command rejected: need fully-qualified hostname", "",
                   "host name"},
        RecordCase{"ClosedAfterGreeting",
                   [](FakeSmtpServer& s) { s.Send(kGreeting).ExpectPrefix("EHLO ").Close(); },
                   ZQ_CAUSE_PROTOCOL, ZQ_STEP_EHLO, 0, "", "", "", ""},
        RecordCase{"AuthBasicDisabled",
                   [](FakeSmtpServer& s) {
                       FailLogin(s,
                                 "535 5.7.139 Authentication unsuccessful, basic authentication "
                                 "is disabled.\r\n");
                   },
                   ZQ_CAUSE_AUTH_REFUSED, ZQ_STEP_AUTH, 535, "5.7.139",
                   "535 5.7.139 Authentication unsuccessful, basic authentication is disabled.",
                   "", "OAuth"},
        RecordCase{"AuthBasicNotSupported",
                   [](FakeSmtpServer& s) {
                       FailLogin(s, "535 5.7.30 Basic authentication is not supported\r\n");
                   },
                   ZQ_CAUSE_AUTH_REFUSED, ZQ_STEP_AUTH, 535, "5.7.30",
                   "535 5.7.30 Basic authentication is not supported", "", "OAuth"},
        RecordCase{"AuthAppPassword",
                   [](FakeSmtpServer& s) {
                       // A two-line reply. The record joins the lines with a single LF, drops the
                       // last CRLF and keeps the code at the start of both lines and the double
                       // space in the second.
                       FailLogin(s,
                                 "534-5.7.9 Application-specific password required. Learn more "
                                 "at\r\n534 5.7.9  https://support.example/?p=InvalidSecondFactor\r\n");
                   },
                   ZQ_CAUSE_AUTH_REFUSED, ZQ_STEP_AUTH, 534, "5.7.9",
                   "534-5.7.9 Application-specific password required. Learn more at\n534 5.7.9  "
                   "https://support.example/?p=InvalidSecondFactor",
                   "", "app password"},
        RecordCase{"AuthWrongPassword",
                   [](FakeSmtpServer& s) {
                       // Has the same cause and step as the rows before it but expects no remedy,
                       // so a refused login alone must not produce one.
                       FailLogin(s, "535 5.7.8 Authentication credentials invalid\r\n");
                   },
                   ZQ_CAUSE_AUTH_REFUSED, ZQ_STEP_AUTH, 535, "5.7.8",
                   "535 5.7.8 Authentication credentials invalid", "", ""},
        RecordCase{"TokenInvalid",
                   [](FakeSmtpServer& s) {
                       // In XOAUTH2 a refused token is first answered with a 334 challenge holding
                       // the error. The client must send an empty line before the final 535
                       // arrives, and it is that 535 which the record keeps. The same 535 5.7.8
                       // with a password has no remedy; with a token it has one.
                       zqtest::Greet(s, "250-fake.test\r\n250 AUTH XOAUTH2\r\n");
                       s.ExpectPrefix("AUTH XOAUTH2 ")
                           .Send("334 " +
                                 zqtest::ReferenceBase64Encode(
                                     "{\"status\":\"401\",\"error\":\"invalid_token\"}") +
                                 "\r\n")
                           .ExpectLine("")
                           .Send("535 5.7.8 Username and Password not accepted\r\n")
                           .ExpectLine("QUIT")
                           .Send("221 bye\r\n");
                   },
                   ZQ_CAUSE_AUTH_REFUSED, ZQ_STEP_AUTH, 535, "5.7.8",
                   "535 5.7.8 Username and Password not accepted", "", "token", u"a@r.test",
                   u"ya29.expired"},
        RecordCase{"TokenWithoutBearerMechanism",
                   [](FakeSmtpServer& s) {
                       // The client has a token but the server offers only LOGIN, so it quits
                       // without sending AUTH. There is no refusing reply, hence code 0 and empty
                       // texts.
                       zqtest::Greet(s, kEhloAuthLogin);
                       s.ExpectLine("QUIT").Send("221 bye\r\n");
                   },
                   ZQ_CAUSE_AUTH_UNAVAILABLE, ZQ_STEP_AUTH, 0, "", "", "", "", u"a@r.test",
                   u"ya29.token"},
        RecordCase{"StartTlsFirst",
                   [](FakeSmtpServer& s) {
                       // The 530 turns a refusal at MAIL FROM into ZQ_CAUSE_AUTH_REQUIRED, where
                       // the 553 of the next row gives ZQ_CAUSE_SENDER_REFUSED. The address is the
                       // sender in both.
                       FailMailFrom(s, "530 5.7.0 Must issue a STARTTLS command first\r\n");
                   },
                   ZQ_CAUSE_AUTH_REQUIRED, ZQ_STEP_MAIL_FROM, 530, "5.7.0",
                   "530 5.7.0 Must issue a STARTTLS command first", "zq-user@r.test", "SSL"},
        RecordCase{"SenderRefused",
                   [](FakeSmtpServer& s) {
                       FailMailFrom(s, "553 5.7.1 Sender address rejected: not owned\r\n");
                   },
                   ZQ_CAUSE_SENDER_REFUSED, ZQ_STEP_MAIL_FROM, 553, "5.7.1",
                   "553 5.7.1 Sender address rejected: not owned", "zq-user@r.test", ""},
        RecordCase{"SecondRecipientRefused",
                   [](FakeSmtpServer& s) {
                       FailSecondRecipient(s, "550 5.1.1 <b@r.test>: no such user\r\n");
                   },
                   ZQ_CAUSE_RECIPIENT_REFUSED, ZQ_STEP_RCPT_TO, 550, "5.1.1",
                   "550 5.1.1 <b@r.test>: no such user", "b@r.test", "", u"a@r.test,b@r.test"},
        RecordCase{"RelayDenied",
                   [](FakeSmtpServer& s) {
                       // Differs from the row above in status and text only: the cause stays the
                       // same, but this one earns a remedy.
                       FailSecondRecipient(s, "550 5.7.1 <b@r.test>: Relay access denied\r\n");
                   },
                   ZQ_CAUSE_RECIPIENT_REFUSED, ZQ_STEP_RCPT_TO, 550, "5.7.1",
                   "550 5.7.1 <b@r.test>: Relay access denied", "b@r.test", "relay",
                   u"a@r.test,b@r.test"},
        RecordCase{"HeloRejectedAtRcpt",
                   [](FakeSmtpServer& s) {
                       // A 4yz code at RCPT TO counts as ZQ_CAUSE_TRY_LATER, not as a refused
                       // recipient, though the address is still recorded.
                       FailSecondRecipient(
                           s, "450 4.7.1 <localhost>: Helo command rejected: Host not found\r\n");
                   },
                   ZQ_CAUSE_TRY_LATER, ZQ_STEP_RCPT_TO, 450, "4.7.1",
                   "450 4.7.1 <localhost>: Helo command rejected: Host not found", "b@r.test",
                   "host name", u"a@r.test,b@r.test"},
        RecordCase{"Greylisted",
                   [](FakeSmtpServer& s) {
                       // Shares the status 4.7.1 with the row above but has no remedy, so the
                       // status alone cannot decide which remedy applies.
                       FailSecondRecipient(s, "451 4.7.1 greylisted, come back later\r\n");
                   },
                   ZQ_CAUSE_TRY_LATER, ZQ_STEP_RCPT_TO, 451, "4.7.1",
                   "451 4.7.1 greylisted, come back later", "b@r.test", "", u"a@r.test,b@r.test"},
        RecordCase{"DataRefused",
                   [](FakeSmtpServer& s) {
                       // The recipient was accepted before the refusal, so the record blames the
                       // message and leaves the address empty.
                       zqtest::Greet(s, kEhloPlain);
                       s.ExpectPrefix("MAIL FROM:")
                           .Send("250 ok\r\n")
                           .ExpectPrefix("RCPT TO:")
                           .Send("250 ok\r\n")
                           .ExpectLine("DATA")
                           .Send("554 5.5.1 no valid recipients\r\n")
                           .ExpectLine("QUIT")
                           .Send("221 bye\r\n");
                   },
                   ZQ_CAUSE_MESSAGE_REFUSED, ZQ_STEP_DATA, 554, "5.5.1",
                   "554 5.5.1 no valid recipients", "", ""},
        RecordCase{"MessageTooBig",
                   [](FakeSmtpServer& s) {
                       FailAfterDot(s, "552 5.3.4 Message size exceeds fixed limit\r\n");
                   },
                   ZQ_CAUSE_MESSAGE_REFUSED, ZQ_STEP_MESSAGE, 552, "5.3.4",
                   "552 5.3.4 Message size exceeds fixed limit", "", "size"},
        RecordCase{"MessageUnexpectedCode",
                   [](FakeSmtpServer& s) { FailAfterDot(s, "354 again?\r\n"); },
                   ZQ_CAUSE_PROTOCOL, ZQ_STEP_MESSAGE, 354, "", "354 again?", "", ""},
        RecordCase{"AddressNeedsSmtputf8",
                   [](FakeSmtpServer& s) {
                       // The server does not offer SMTPUTF8, so the client quits before sending
                       // MAIL FROM, yet that is the step recorded. The address keeps its non-ASCII
                       // letter: U+00FC is expected as the UTF-8 bytes C3 BC.
                       zqtest::Greet(s, kEhloPlain);
                       s.ExpectLine("QUIT").Send("221 bye\r\n");
                   },
                   ZQ_CAUSE_SMTPUTF8_REQUIRED, ZQ_STEP_MAIL_FROM, 0, "", "",
                   "j\xC3\xBCrgen@r.test", "", u"j\u00fcrgen@r.test"}),
    CaseName);

// The certificate of a server the client does not trust, through STARTTLS.
TEST(FailureRecord, AnUntrustedCertificateIsATlsFailureWithItsRemedy) {
    const zqtest::CertificatePair& selfSigned = zqtest::TestCertificates::Get().SelfSigned();
    FakeSmtpServer server;
    server.Send(kGreeting)
        .ExpectPrefix("EHLO ")
        .Send("250-fake.test\r\n250 STARTTLS\r\n")
        .ExpectLine("STARTTLS")
        .Send("220 go ahead\r\n")
        .StartTlsExpectingFailure(selfSigned.certFile, selfSigned.keyFile);
    server.Start();
    MailSettings settings;
    settings.port = server.Port();
    // Asks for encryption, which makes the client send STARTTLS once the server has offered it.
    settings.flags = SMTP_FLAG_SSL;
    Mail mail(settings);
    ASSERT_EQ(mail.Send(u"a@r.test"), ZQ_E_SEND_FAILED);
    server.WaitDone();
    const ZQFailure record = mail.LastFailure();
    EXPECT_EQ(record.cause, ZQ_CAUSE_TLS);
    EXPECT_EQ(record.step, ZQ_STEP_TLS_HANDSHAKE);
    // The last reply was the 220 to STARTTLS, but it did not cause the failure and must not appear
    // in the record.
    EXPECT_EQ(record.reply_code, 0);
    EXPECT_THAT(Narrow(record.reason), HasSubstr("self-signed"));
    EXPECT_THAT(Narrow(record.remedy), HasSubstr("certificate"));
}

// Nothing listens: the connection is refused, and the remedy of the two
// submission ports names the other one.
TEST(FailureRecord, ARefusedConnectionNamesHostAndPortAndTheOtherSubmissionPort) {
    struct PortCase {
        int32_t port;
        const char* remedyWord;
    };
    const zqtest::RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    // The first row is a port with no counterpart, so it expects no remedy. The other two mirror
    // each other: 465 suggests 587 and 587 suggests 465.
    const PortCase cases[] = {{refusing.Port(), ""}, {465, "587"}, {587, "465"}};
    for (const PortCase& c : cases) {
        // A port that something listens on here cannot show a refusal.
        if (c.port != refusing.Port() &&
            !zqtest::CanBindLoopback(static_cast<uint16_t>(c.port), nullptr)) {
            // Skips only this row; the first row is not subject to the check and runs every time.
            continue;
        }
        MailSettings settings;
        settings.port = c.port;
        Mail mail(settings);
        ASSERT_EQ(mail.Send(u"a@r.test"), ZQ_E_SEND_FAILED) << c.port;
        const ZQFailure record = mail.LastFailure();
        EXPECT_EQ(record.cause, ZQ_CAUSE_CONNECT) << c.port;
        EXPECT_EQ(record.step, ZQ_STEP_CONNECT) << c.port;
        EXPECT_THAT(Narrow(record.reason), HasSubstr("127.0.0.1 port " + std::to_string(c.port)));
        if (*c.remedyWord == '\0') {
            EXPECT_EQ(Narrow(record.remedy), "") << c.port;
        } else {
            EXPECT_THAT(Narrow(record.remedy), HasSubstr(c.remedyWord)) << c.port;
        }
    }
}

// ---- Every send replaces the record ----------------------------------------------------

TEST(FailureRecord, ASuccessLeavesAnEmptyRecordAfterAFailure) {
    FakeSmtpServer server;
    FailMailFrom(server, "553 5.7.1 not you\r\n");
    // Splits the script by connection: what comes before answers the first send, what follows
    // answers the second. Both parts are queued before Start.
    server.AcceptNext();
    Deliver(server);
    server.Start();
    MailSettings settings;
    settings.port = server.Port();
    Mail mail(settings);
    EXPECT_EQ(mail.LastFailure().cause, ZQ_CAUSE_NONE);  // no send yet
    ASSERT_EQ(mail.Send(u"a@r.test"), ZQ_E_SEND_FAILED);
    EXPECT_EQ(mail.LastFailure().cause, ZQ_CAUSE_SENDER_REFUSED);
    ASSERT_EQ(mail.Send(u"a@r.test"), ZQ_OK);
    // Both connections must have run to the end of their scripts for the success to count.
    ASSERT_TRUE(server.WaitDone());
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    ZQFailure empty{};
    empty.size = sizeof(ZQFailure);
    const ZQFailure record = mail.LastFailure();
    // Compares every byte, so text left over from the 553 would show even behind a NUL.
    EXPECT_EQ(std::memcmp(&record, &empty, sizeof empty), 0);
}

TEST(FailureRecord, TheHostsArgumentsAreAnInputFailure) {
    // No server is started: these arguments are refused before any connection is needed.
    Mail mail(MailSettings{});
    // Null and empty recipients have different result codes but share one cause in the record.
    EXPECT_EQ(mail.Send(nullptr), ZQ_E_SEND_NULL_RECIPIENTS);
    EXPECT_EQ(mail.LastFailure().cause, ZQ_CAUSE_INPUT);
    EXPECT_EQ(mail.Send(u""), ZQ_E_SEND_EMPTY_RECIPIENTS);
    const ZQFailure record = mail.LastFailure();
    EXPECT_EQ(record.cause, ZQ_CAUSE_INPUT);
    EXPECT_EQ(record.step, ZQ_STEP_NONE);
    EXPECT_FALSE(Narrow(record.reason).empty());

    MailSettings outOfRange;
    // The settings call accepts this port, or the constructor below would throw; the range is
    // checked when sending.
    outOfRange.port = 70000;
    Mail far(outOfRange);
    EXPECT_EQ(far.Send(u"a@r.test"), ZQ_E_SEND_FAILED);
    EXPECT_EQ(far.LastFailure().cause, ZQ_CAUSE_INPUT);
    // Reads the record a second time, which also shows that reading does not clear it.
    EXPECT_THAT(Narrow(far.LastFailure().reason), HasSubstr("port 70000 is outside 0-65535"));
}

// ---- The export's edge cases -------------------------------------------------------------

TEST(FailureRecordExport, RefusesANullHandleANullOutAndAnotherSizeWritingNothing) {
    Mail mail(MailSettings{});
    ZQFailure record = Poisoned();
    EXPECT_EQ(GetLastFailure()(nullptr, &record), ZQ_E_SEND_NULL_HANDLE);
    const ZQFailure untouched = Poisoned();
    EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
    // A null handle, a null record and a wrong size all share this one result code.
    EXPECT_EQ(GetLastFailure()(mail.get(), nullptr), ZQ_E_SEND_NULL_HANDLE);
    // 2599 and 2601 lie one byte to either side of 2600, so a check for "at least" or "at most"
    // would fail here as surely as no check at all.
    for (const uint32_t size : {0u, 2599u, 2601u, 2048u}) {
        ZQFailure sized = Poisoned();
        sized.size = size;
        EXPECT_EQ(GetLastFailure()(mail.get(), &sized), ZQ_E_SEND_NULL_HANDLE) << size;
        // Built the same way as the record passed in, so the two differ only if the export wrote
        // something.
        ZQFailure expected = Poisoned();
        expected.size = size;
        EXPECT_EQ(std::memcmp(&sized, &expected, sizeof sized), 0) << size;
    }
}

// A reply longer than its field is cut, with the NUL kept.
TEST(FailureRecord, ALongReplyIsCutToItsField) {
    const std::string longText(900, 'x');
    FakeSmtpServer server;
    FailMailFrom(server, ("553-" + longText + "\r\n553 5.7.1 end\r\n").c_str());
    server.Start();
    MailSettings settings;
    settings.port = server.Port();
    Mail mail(settings);
    ASSERT_EQ(mail.Send(u"a@r.test"), ZQ_E_SEND_FAILED);
    server.WaitDone();
    const ZQFailure record = mail.LastFailure();
    // Only the last line, "553 5.7.1 end", carries a status, and that line lies beyond the cut.
    // The status must therefore be taken from the full reply, before it is shortened.
    EXPECT_EQ(record.enhanced_status[0], u'5');
    // "553-" and 900 letters make 904 characters, of which 511 fit beside the NUL in a field of
    // 512: the four of the prefix and 507 letters.
    EXPECT_EQ(Narrow(record.server_reply), ("553-" + longText).substr(0, 511));
}

}  // namespace
