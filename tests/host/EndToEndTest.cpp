// SPDX-License-Identifier: MIT
// Notifications end to end: through EmailInit, EmailSetSMTPInfo, EmailSend
// and EmailUninit to the real aiosmtpd server, with the reference logger
// loaded by the library itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostSupport.h"
#include "host/HostSystem.h"
#include "support/AiosmtpdServer.h"
#include "support/DigestMd5Server.h"
#include "support/FakeSmtpServer.h"
#include "support/LoopbackPorts.h"
#include "support/ReferenceBase64.h"
#include "support/ScopedEnv.h"
#include "support/SmtpScripts.h"
#include "support/TestNames.h"

namespace {

using hosttest::Deliver;
using hosttest::HostLibrary;
using hosttest::LogTexts;
using hosttest::LogWatch;
using hosttest::MailSettings;
using hosttest::Wide;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using zqtest::AiosmtpdOptions;
using zqtest::AiosmtpdServer;
using zqtest::ReceivedMessage;
using zqtest::SmtpServerMode;

// The library's webmail rule: logins at smtp.163.com gain this suffix. The
// tests write the host in another letter case.
constexpr const char* kWebmailHostOtherCase = "SMTP.163.Com";
constexpr const char* kWebmailSuffix = "@163.com";

// The doubled backslash puts a backslash and the letter n into the text, not a line break, and the
// log line must contain them that way. As this is a plain pointer, joining it to another literal
// needs a std::string on one side.
const char* const kErrorLinePrefix = "ZQ:\\nNuv : CEMail SendEMail Error: ";

// Tests here have no fixture that checks the load. Throwing makes gtest report a failed test with
// the reason, where a call through an unloaded library would end the whole run.
const HostLibrary& Library() {
    const HostLibrary& library = HostLibrary::Built();
    if (library.handle == nullptr) throw std::runtime_error("cannot load " ZQ_LIBRARY_PATH);
    return library;
}

// Sets only what depends on the server; the server name, the flags, the sender and the token keep
// the defaults of MailSettings. The result is a copy, which each test changes before it calls
// Deliver.
MailSettings SettingsFor(const AiosmtpdServer& server) {
    MailSettings settings;
    settings.port = server.Port();
    settings.login = Wide(server.Login());
    settings.password = Wide(server.Password());
    return settings;
}

// The value of the header field `name` ("To", "Cc" ...), or "<none>".
std::string HeaderField(const ReceivedMessage& message, const std::string& name) {
    for (const std::string& line : message.HeaderLines()) {
        if (line.compare(0, name.size() + 2, name + ": ") == 0) return line.substr(name.size() + 2);
    }
    return "<none>";
}

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& test) {
    // gtest uses this text as part of the test's name, so each `what` must be unique in its suite
    // and made of letters, digits and underscores only.
    return test.param.what;
}

// ---- Credentials -----------------------------------------------------------------

struct CredentialCase {
    const char* what;
    std::u16string login;     // as the host stores it
    std::u16string password;  // as the host stores it
    // Used twice: it configures the account the server accepts, and it is compared with what the
    // server recorded.
    std::string seenLogin;    // what the server saw
    std::string seenPassword;
};

// gtest finds this overload through the parameter's namespace and prints the case's name; without
// it a failure would show the struct's raw bytes.
void PrintTo(const CredentialCase& param, std::ostream* out) { *out << param.what; }

class CredentialFixUps : public ::testing::TestWithParam<CredentialCase> {};

// The server knows only the credentials as they should be after the rules were applied, so a login
// or password that was changed wrongly is already refused at AUTH. The later comparisons then show
// the exact values received.
TEST_P(CredentialFixUps, ReachTheServerAsTheRulesSay) {
    const CredentialCase& param = GetParam();
    AiosmtpdOptions options;
    options.login = param.seenLogin;
    options.password = param.seenPassword;
    // LOGIN transmits the login and the password themselves, so the server can record both; a
    // digest mechanism would hide the password.
    options.mechanisms = {"LOGIN"};
    AiosmtpdServer server(options);
    MailSettings settings = SettingsFor(server);
    settings.login = param.login;
    settings.password = param.password;

    // A recipient without domain is the sender address whatever the login.
    LogWatch log;
    ASSERT_EQ(Deliver(Library(), settings, u"postmaster"), ZQ_OK) << server.Log() << log.Added();
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].login, param.seenLogin);
    EXPECT_EQ(mails[0].password, param.seenPassword);
    // Exactly one attempt: the unchanged credentials were not tried first and then replaced.
    EXPECT_EQ(server.AuthAttempts().size(), 1u);
}

// In the first row the login is one blank, so `name@@se@@cret` is cut at the first `@@`: the login
// becomes `name`, and the password `se@@cret` keeps its second separator. Without a separator the
// blank login itself is sent. With any other login, as in the third row, `a@@b` stays a password.
INSTANTIATE_TEST_SUITE_P(
    Rules, CredentialFixUps,
    ::testing::Values(
        CredentialCase{"BlankLoginSplitsThePasswordAtTheFirstSeparator", u" ", u"name@@se@@cret",
                       "name", "se@@cret"},
        CredentialCase{"BlankLoginWithoutSeparatorStaysAsItIs", u" ", u"plain-secret", " ",
                       "plain-secret"},
        CredentialCase{"OnlyABlankLoginIsSplit", u"me@corp.test", u"a@@b", "me@corp.test", "a@@b"},
        // Longer than the record's fields (31 and 259 units): carried whole.
        CredentialCase{"ALoginOf45CharactersArrivesWhole",
                       u"nightly-backup-reports.team@mail.example.test", u"pw",
                       "nightly-backup-reports.team@mail.example.test", "pw"},
        CredentialCase{"APasswordOf300CharactersArrivesWhole", u"me@corp.test",
                       std::u16string(300, u'p'), "me@corp.test", std::string(300, 'p')}),
    CaseName<CredentialCase>);

// The webmail host, written in another letter case, resolves to the test server.
// Where it is made to, host names come from files only: no lookup reaches DNS.
TEST(LoopbackName, LookupsInsideNeverAskDns) {
    // The callback fills this local through a reference, and it is read after RunWithLoopbackName
    // has returned, so the callback has to run in this process.
    std::string nsswitch;
    std::string reason;
    // A false result means that the name could not be redirected on this machine, which skips the
    // test and does not fail it.
    if (!hosttest::RunWithLoopbackName(
            kWebmailHostOtherCase, [&] { nsswitch = hosttest::ReadFile("/etc/nsswitch.conf"); },
            &reason)) {
        GTEST_SKIP() << "the webmail host cannot be pointed at the test server: " << reason;
    }
    // Compared as a whole, so a further source after `files`, or a second line, fails the test.
    EXPECT_EQ(nsswitch, "hosts: files\n");
}

struct WebmailCase {
    const char* what;
    std::u16string login;
    std::u16string password;
    std::string seenLogin;
    std::string seenPassword;
};

void PrintTo(const WebmailCase& param, std::ostream* out) { *out << param.what; }

class WebmailRule : public ::testing::TestWithParam<WebmailCase> {};

// As with the credential rules, the server accepts only the login in its final form. The settings
// name the webmail host, and the port is the test server's, so the delivery works only while that
// name resolves to loopback.
TEST_P(WebmailRule, ExtendsOnlyALoginWithoutAtSign) {
    const WebmailCase& param = GetParam();
    AiosmtpdOptions options;
    options.login = param.seenLogin;
    options.password = param.seenPassword;
    options.mechanisms = {"PLAIN"};
    AiosmtpdServer server(options);
    MailSettings settings = SettingsFor(server);
    settings.server = Wide(kWebmailHostOtherCase);
    settings.login = param.login;
    settings.password = param.password;

    // Preset to a failure value, so a callback that never ran cannot pass for a successful
    // delivery.
    ResultCode result = 0xFFFFFFFF;
    std::string reason;
    if (!hosttest::RunWithLoopbackName(
            kWebmailHostOtherCase, [&] { result = Deliver(Library(), settings, u"postmaster"); },
            &reason)) {
        GTEST_SKIP() << "the webmail host cannot be pointed at the test server: " << reason;
    }
    // Checked out here and not in the callback: a fatal assertion inside a lambda returns from the
    // lambda only, and the test would go on.
    ASSERT_EQ(result, ZQ_OK) << server.Log();
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].login, param.seenLogin);
    EXPECT_EQ(mails[0].password, param.seenPassword);
}

// The last row joins two rules and fixes their order: the blank login is first replaced by `boss`
// from `boss@@pw`, and only then, having no at sign, gains the suffix. In the other order the
// suffix would be added to the blank.
INSTANTIATE_TEST_SUITE_P(
    Rules, WebmailRule,
    ::testing::Values(WebmailCase{"LoginGainsTheSuffix", u"boss", u"pw",
                                  std::string("boss") + kWebmailSuffix, "pw"},
                      WebmailCase{"LoginWithAtSignIsNeverExtended", u"boss@other.test", u"pw",
                                  "boss@other.test", "pw"},
                      WebmailCase{"LoginTakenFromThePasswordGainsTheSuffix", u" ", u"boss@@pw",
                                  std::string("boss") + kWebmailSuffix, "pw"}),
    CaseName<WebmailCase>);

// ---- Sender address and display name -------------------------------------------------

struct SenderCase {
    const char* what;
    std::u16string login;
    // Without a value the host passes no sender at all, which is a different input from an empty
    // string.
    std::optional<std::u16string> sender;
    const char16_t* recipients;
    // The address expected in MAIL FROM; the From field must show the same one between its angle
    // brackets.
    std::string mailFrom;
    std::string displayName;
    std::string fromName;  // the name as the From field carries it
};

void PrintTo(const SenderCase& param, std::ostream* out) { *out << param.what; }

class SenderRules : public ::testing::TestWithParam<SenderCase> {};

// One case is checked at three places: the envelope sender, the display name as the server decoded
// it, and the From field as it was written. The last one tells a plain name from an encoded word,
// which decode to the same text.
TEST_P(SenderRules, GiveTheEnvelopeSenderAndTheDisplayName) {
    const SenderCase& param = GetParam();
    AiosmtpdOptions options;
    // Copies each UTF-16 unit into one char, which is right only for ASCII. The logins of these
    // cases are ASCII; one beyond it needs its UTF-8 form spelled out, as AnsiNameCase does.
    options.login = std::string(param.login.begin(), param.login.end());
    if (param.login.empty()) options.mechanisms = {};  // no login: the server offers no AUTH
    AiosmtpdServer server(options);
    MailSettings settings = SettingsFor(server);
    settings.login = param.login;
    settings.sender = param.sender;

    ASSERT_EQ(Deliver(Library(), settings, param.recipients), ZQ_OK) << server.Log();
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].mailFrom, param.mailFrom);
    EXPECT_EQ(mails[0].fromDisplayName, param.displayName);
    EXPECT_EQ(HeaderField(mails[0], "From"), param.fromName + " <" + param.mailFrom + ">");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SenderRules,
    ::testing::Values(
        SenderCase{"LoginWithoutAtSignTakesTheFirstAddressDomain", u"zq-user", std::nullopt,
                   u"first@rcpt.test,second@other.test", "zq-user@rcpt.test", "zq-user", "zq-user"},
        SenderCase{"LoginWithAtSignIsTheSender", u"me@corp.test", std::nullopt, u"first@rcpt.test",
                   "me@corp.test", "me", "me"},
        SenderCase{"NoLoginMakesTheFirstAddressTheSender", u"", std::nullopt,
                   u"first@rcpt.test,second@other.test", "first@rcpt.test", "first", "first"},
        SenderCase{"FirstAddressWithoutAtSignIsTheSender", u"zq-user", std::nullopt, u"postmaster",
                   "postmaster", "zq-user", "zq-user"},
        SenderCase{"SenderSettingGivesTheDisplayName", u"zq-user", u"B\u00fcro Nacht@backup.test",
                   u"first@rcpt.test", "zq-user@rcpt.test", "B\u00fcro Nacht",
                   "=?utf-8?B?" + zqtest::ReferenceBase64Encode("B\u00fcro Nacht") + "?="},
        SenderCase{"SenderSettingWithoutAtSignIsTheDisplayName", u"me@corp.test", u"Nightly backup",
                   u"first@rcpt.test", "me@corp.test", "Nightly backup", "Nightly backup"}),
    CaseName<SenderCase>);

// A display name taken from the login or from the first address reaches the
// From line as UTF-8, as the header declares, whatever the ANSI code page.
struct AnsiNameCase {
    const char* what;
    std::u16string login;
    const char16_t* recipients;
    std::string serverLogin;  // the login's bytes as the server sees them: UTF-8
};

void PrintTo(const AnsiNameCase& param, std::ostream* out) { *out << param.what; }

class AnsiDisplayName : public ::testing::TestWithParam<AnsiNameCase> {};

TEST_P(AnsiDisplayName, ArrivesAsUtf8UnderCp1252) {
    const AnsiNameCase& param = GetParam();
    // In CP1252 the ü is the single byte FC, in UTF-8 it is C3 BC. A name that had passed through
    // the code page would therefore differ from the expected bytes. The variable stays set until
    // the end of the test, past the delivery.
    zqtest::ScopedEnv codePage("ZQ_ANSI_CODEPAGE", "CP1252");
    AiosmtpdOptions options;
    options.login = param.serverLogin;
    options.mechanisms = {"LOGIN"};
    if (param.login.empty()) options.mechanisms = {};
    AiosmtpdServer server(options);
    MailSettings settings = SettingsFor(server);
    settings.login = param.login;

    ASSERT_EQ(Deliver(Library(), settings, param.recipients), ZQ_OK) << server.Log();
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    // A hex escape takes in all hex digits that follow it; this one ends because `r` is none. A
    // name that goes on with a letter from a to f would need the literal split there.
    const std::string name = "j\xC3\xBCrgen";
    EXPECT_EQ(mails[0].fromDisplayName, name);
    EXPECT_THAT(HeaderField(mails[0], "From"),
                testing::StartsWith("=?utf-8?B?" + zqtest::ReferenceBase64Encode(name) + "?= <"));
}

// The recipient `postmaster` has no domain and so becomes the sender address. The envelope is then
// plain ASCII, and the server need not offer SMTPUTF8 although the login has an ü.
INSTANTIATE_TEST_SUITE_P(Rules, AnsiDisplayName,
                         ::testing::Values(AnsiNameCase{"FromTheLogin", u"j\u00fcrgen@corp.test",
                                                        u"postmaster", "j\xC3\xBCrgen@corp.test"}),
                         CaseName<AnsiNameCase>);

// A login and password beyond ASCII reach the server in UTF-8 in every
// mechanism, whatever the ANSI code page (which would turn the Chinese
// characters into question marks).
class Utf8Credentials : public ::testing::TestWithParam<const char*> {};

// The row's mechanism is the only one offered, so the client cannot fall back on another, and the
// recorded mechanism confirms which one was used.
TEST_P(Utf8Credentials, ReachTheServerInEveryMechanism) {
    zqtest::ScopedEnv codePage("ZQ_ANSI_CODEPAGE", "CP1252");
    AiosmtpdOptions options;
    options.login = "j\xC3\xB6rg.\xE5\xA4\x87\xE4\xBB\xBD@example.test";
    options.password = "p\xC3\xA4ss-\xE5\xAF\x86";
    options.mechanisms = {GetParam()};
    // The login is the sender address too, which needs SMTPUTF8.
    options.smtputf8 = true;
    AiosmtpdServer server(options);
    MailSettings settings = SettingsFor(server);
    // The same texts as in `options`, here in UTF-16: U+00F6 is C3 B6 there, U+5907 is E5 A4 87
    // and U+4EFD is E4 BB BD. Both spellings have to be changed together, or the server refuses
    // the login.
    settings.login = u"j\u00f6rg.\u5907\u4efd@example.test";
    settings.password = u"p\u00e4ss-\u5bc6";
    ASSERT_EQ(Deliver(Library(), settings, u"admin@example.test"), ZQ_OK) << server.Log();
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].mechanism, GetParam());
    // The password is proven by the delivery itself: with CRAM-MD5 only a digest made with it is
    // sent, so there is no received password to compare in every row.
    EXPECT_EQ(mails[0].login, options.login);
}

INSTANTIATE_TEST_SUITE_P(Rules, Utf8Credentials, ::testing::Values("LOGIN", "PLAIN", "CRAM-MD5"),
                         [](const auto& row) {
                             // gtest allows no hyphen in a test name, so `CRAM-MD5` becomes
                             // `CRAMMD5`.
                             std::string name = row.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// One accepted mail from `sender` to `recipient` at a server that offers
// SMTPUTF8, which MAIL FROM must then carry.
void ScriptSmtputf8Delivery(zqtest::FakeSmtpServer& server, const std::string& sender,
                            const std::string& recipient) {
    // The steps are queued in the order of the dialogue. In the reply to the greeting `250-`
    // announces a further line and `250 ` ends it. AUTH is not among the extensions, so the next
    // line expected is MAIL FROM, and a client that tried to log in would break the script. The
    // message data is read up to the line with a single period.
    server.Send("220 fake ESMTP\r\n")
        .ReadLine()
        .Send("250-fake\r\n250 SMTPUTF8\r\n")
        .ExpectLine("MAIL FROM:<" + sender + "> SMTPUTF8")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<" + recipient + ">")
        .Send("250 ok\r\n")
        .ExpectLine("DATA")
        .Send("354 go on\r\n")
        .ReadUntil("\r\n.\r\n")
        .Send("250 queued\r\n")
        .ExpectLine("QUIT")
        .Send("221 bye\r\n")
        .Close();
}

// The first address's name, the same. The address itself goes in UTF-8
// with SMTPUTF8, not in the code page.
TEST(AnsiAddressName, FromTheFirstAddressArrivesAsUtf8UnderCp1252) {
    zqtest::ScopedEnv codePage("ZQ_ANSI_CODEPAGE", "CP1252");
    zqtest::FakeSmtpServer server;
    // Without a login the first address is the sender as well, so the same address is expected in
    // both commands.
    ScriptSmtputf8Delivery(server, "j\xC3\xBCrgen@rcpt.test", "j\xC3\xBCrgen@rcpt.test");
    server.Start();
    MailSettings settings;
    settings.port = server.Port();
    settings.login = u"";
    ASSERT_EQ(Deliver(Library(), settings, u"j\u00fcrgen@rcpt.test"), ZQ_OK);
    // The server works alongside the client, so its errors and transcript are read only once it
    // has finished.
    ASSERT_TRUE(server.WaitDone());
    // gtest evaluates the streamed part only when the check fails, which is when the list has a
    // first element; front() is not reached on an empty list.
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    // The leading CR LF ties the match to the start of a header line. The name has to be an
    // encoded word, while the address in the same field stays in raw UTF-8, which SMTPUTF8 allows.
    EXPECT_THAT(server.Transcript(),
                HasSubstr("\r\nFrom: =?utf-8?B?" + zqtest::ReferenceBase64Encode("j\xC3\xBCrgen") +
                          "?= <j\xC3\xBCrgen@rcpt.test>\r\n"));
}

// A sender address built from a login beyond ASCII and the first address's
// domain is UTF-8 too, and goes with SMTPUTF8.
TEST(AnsiLoginSender, IsUtf8WithSmtputf8UnderCp1252) {
    zqtest::ScopedEnv codePage("ZQ_ANSI_CODEPAGE", "CP1252");
    zqtest::FakeSmtpServer server;
    ScriptSmtputf8Delivery(server, "j\xC3\xBCrgen@rcpt.test", "admin@rcpt.test");
    server.Start();
    MailSettings settings;
    settings.port = server.Port();
    settings.login = u"j\u00fcrgen";
    ASSERT_EQ(Deliver(Library(), settings, u"admin@rcpt.test"), ZQ_OK);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// ---- Recipients ------------------------------------------------------------------------

TEST(Recipients, GiveOneToTheOthersCcAndOneRcptEachInListOrder) {
    AiosmtpdServer server;
    LogWatch log;
    ASSERT_EQ(Deliver(Library(), SettingsFor(server), u"one@r.test,two@r.test,three@r.test"), ZQ_OK)
        << server.Log();
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    // ElementsAre compares number and order as well, so a repeated, missing or reordered RCPT TO
    // fails here.
    EXPECT_THAT(mails[0].rcptTo, ElementsAre("one@r.test", "two@r.test", "three@r.test"));
    EXPECT_EQ(HeaderField(mails[0], "To"), "<one@r.test>");
    EXPECT_THAT(HeaderField(mails[0], "Cc"), HasSubstr("two@r.test"));
    EXPECT_THAT(HeaderField(mails[0], "Cc"), HasSubstr("three@r.test"));
    // The address in To must not be listed a second time as a copy.
    EXPECT_THAT(HeaderField(mails[0], "Cc"), Not(HasSubstr("one@r.test")));
    EXPECT_THAT(mails[0].Body(), testing::StartsWith("All tasks ended well.\r\n"));
    // The list is complete: a successful delivery adds one line for each address, in list order,
    // and nothing else.
    EXPECT_THAT(LogTexts(log.Added()),
                ElementsAre("ZQ:RKT : CEMail ParseEmailAddress Address: one@r.test",
                            "ZQ:RKT : CEMail ParseEmailAddress Address: two@r.test",
                            "ZQ:RKT : CEMail ParseEmailAddress Address: three@r.test"));
}

// What people type: blanks after the commas, before them, tabs, and empty
// items. Every address arrives without them: log, envelope and header.
TEST(Recipients, LoseTheBlanksAroundEachAndDropEmptyItems) {
    AiosmtpdServer server;
    LogWatch log;
    ASSERT_EQ(Deliver(Library(), SettingsFor(server),
                      u"admin@example.test, ops@example.test ,  x@example.test"),
              ZQ_OK)
        << server.Log();
    EXPECT_THAT(LogTexts(log.Added()),
                ElementsAre("ZQ:RKT : CEMail ParseEmailAddress Address: admin@example.test",
                            "ZQ:RKT : CEMail ParseEmailAddress Address: ops@example.test",
                            "ZQ:RKT : CEMail ParseEmailAddress Address: x@example.test"));
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_THAT(mails[0].rcptTo,
                ElementsAre("admin@example.test", "ops@example.test", "x@example.test"));
    // The login has no at sign, so the domain comes from the first address, which is why that
    // address must be trimmed before the sender is built.
    EXPECT_EQ(mails[0].mailFrom, "zq-user@example.test");
    EXPECT_EQ(HeaderField(mails[0], "To"), "<admin@example.test>");
    EXPECT_EQ(HeaderField(mails[0], "Cc"), "<ops@example.test>,<x@example.test>");
}

// Without a login, the first address (without its blanks) is the sender
// address and gives the display name; items of blanks only are empty.
TEST(Recipients, TheFirstAddressWithoutItsBlanksIsTheSender) {
    AiosmtpdOptions options;
    // With no login set, the server is told to offer no AUTH.
    options.mechanisms = {};
    AiosmtpdServer server(options);
    MailSettings settings = SettingsFor(server);
    settings.login.clear();
    settings.password.clear();
    ASSERT_EQ(Deliver(Library(), settings, u",\t admin@example.test\t,, \t ,ops@example.test "),
              ZQ_OK)
        << server.Log();
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].mailFrom, "admin@example.test");
    EXPECT_EQ(mails[0].fromDisplayName, "admin");
    EXPECT_THAT(mails[0].rcptTo, ElementsAre("admin@example.test", "ops@example.test"));
    EXPECT_EQ(HeaderField(mails[0], "To"), "<admin@example.test>");
    EXPECT_EQ(HeaderField(mails[0], "Cc"), "<ops@example.test>");
}

TEST(Recipients, AListWithoutAnyAddressFailsInTheClient) {
    AiosmtpdServer server;
    LogWatch log;
    // The text is neither null nor empty, so it passes the argument checks that have codes of
    // their own, and fails only when no address is left of its four empty items. That gives the
    // general send error and one error line in the log.
    EXPECT_EQ(Deliver(Library(), SettingsFor(server), u",,,"), ZQ_E_SEND_FAILED);
    EXPECT_TRUE(server.Messages().empty());
    const auto texts = LogTexts(log.Added());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_THAT(texts[0], testing::StartsWith(kErrorLinePrefix));
}

TEST(Recipients, NullAndEmptyListsAreRefusedWithoutAConnection) {
    LogWatch log;
    MailSettings settings;
    settings.port = 9;  // nothing is ever sent
    // Null and empty are told apart by their codes. Both are argument errors that return without a
    // log line, unlike the list of commas above.
    EXPECT_EQ(Deliver(Library(), settings, nullptr), ZQ_E_SEND_NULL_RECIPIENTS);
    EXPECT_EQ(Deliver(Library(), settings, u""), ZQ_E_SEND_EMPTY_RECIPIENTS);
    EXPECT_EQ(log.Added(), "");
}

// ---- Refused before anything is sent ---------------------------------------------------------

TEST(Refused, PortOutsideSixteenBitsNeverReachesTheServerOnItsLowBits) {
    zqtest::FakeSmtpServer server;
    server.SetReadTimeout(std::chrono::milliseconds(300));
    server.Start();
    // Each of the first two values has the server's port in its low sixteen bits. With port 40000
    // they are 105536 and -25536, and both become 40000 when cut to sixteen bits, so a client that
    // narrowed the number would reach this server. -1 would become 65535.
    for (const int32_t port : {65536 + server.Port(), server.Port() - 65536, -1}) {
        // Made anew for each port, so the single line expected below belongs to this round alone.
        LogWatch log;
        MailSettings settings;
        settings.port = port;
        EXPECT_EQ(Deliver(Library(), settings, u"admin@r.test"), ZQ_E_SEND_FAILED) << port;
        const auto texts = LogTexts(log.Added());
        ASSERT_EQ(texts.size(), 1u) << port;
        // The beginning and the end of the line are checked separately because the line number
        // between them moves with each change to the library's source.
        EXPECT_THAT(texts[0], testing::StartsWith(std::string(kErrorLinePrefix) +
                                                  "Function connect failed, LineNum = "));
        EXPECT_THAT(texts[0], testing::EndsWith("AdditionalInfo = port " + std::to_string(port) +
                                                " is outside 0-65535"));
    }
    ASSERT_TRUE(server.WaitDone());
    // Counts connections and not messages, so a client that connected and then gave up would fail
    // as well.
    EXPECT_EQ(server.Connections(), 0);
}

class AddressWithLineBreak : public ::testing::TestWithParam<const char16_t*> {};

// An empty list of AUTH attempts places the refusal before the login, not merely before the
// message. The log check uses Contains, as lines for the parsed addresses may stand beside the
// error.
TEST_P(AddressWithLineBreak, IsRefusedWithNothingSent) {
    AiosmtpdServer server;
    LogWatch log;
    EXPECT_EQ(Deliver(Library(), SettingsFor(server), GetParam()), ZQ_E_SEND_FAILED);
    EXPECT_TRUE(server.Messages().empty());
    EXPECT_TRUE(server.AuthAttempts().empty());
    EXPECT_THAT(LogTexts(log.Added()),
                testing::Contains(testing::AllOf(testing::StartsWith(kErrorLinePrefix),
                                                 HasSubstr("or a control character"))));
}

// The break stands in the only address, in a later one, and as a lone CR at the very end. The last
// case matters because blanks and tabs around an address are trimmed: a CR must not be dropped
// with them but must cause the refusal.
INSTANTIATE_TEST_SUITE_P(Lists, AddressWithLineBreak,
                         ::testing::Values(u"to@x.test\r\nDATA",
                                           u"to@x.test,cc@x.test\nRCPT TO:<evil@x.test>",
                                           u"to@x.test,cc@x.test\r"),
                         [](const auto& row) {
                             // The lists hold characters that gtest does not allow in names, so
                             // the name is made by IndexedName from the row.
                             return std::string(
                                 zqtest::IndexedName(row, std::u16string(row.param)));
                         });

// ---- Security ------------------------------------------------------------------------------

struct SecurityCase {
    const char* what;
    SmtpServerMode mode;
    uint16_t port;  // 0: an ephemeral one, as a 587-style submission port
    uint32_t flags;
    // Whether the server must have received the message inside TLS, which also decides the
    // mechanism expected.
    bool tls;
};

void PrintTo(const SecurityCase& param, std::ostream* out) { *out << param.what; }

class Security : public ::testing::TestWithParam<SecurityCase> {};

// The server speaks the one mode given by the row, so a client that chose another way to connect
// would not deliver at all. The recorded TLS state and mechanism then confirm the choice.
TEST_P(Security, FollowsTheSslFlagAndPort465) {
    const SecurityCase& param = GetParam();
    AiosmtpdOptions options;
    options.mode = param.mode;
    options.port = param.port;
    // Only a port that cannot be bound here is a reason to skip; any other
    // start-up failure of the server fails the test.
    std::string reason;
    if (param.port != 0 && !zqtest::CanListenOnLoopback(param.port, &reason)) {
        GTEST_SKIP() << "the server cannot listen on 127.0.0.1:" << param.port << ": " << reason;
    }
    // Held by pointer because it is constructed inside the try block and used after it.
    std::unique_ptr<AiosmtpdServer> server;
    try {
        server = std::make_unique<AiosmtpdServer>(options);
    } catch (const std::exception& error) {
        FAIL() << "the server did not start: " << error.what();
    }
    // SettingsFor asks the running server for its port, so the row with port 0 gets the number
    // that was really assigned.
    MailSettings settings = SettingsFor(*server);
    settings.flags = param.flags;

    ASSERT_EQ(Deliver(Library(), settings, u"rcpt@example.test"), ZQ_OK) << server->Log();
    const auto mails = server->Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].tls, param.tls);
    // Without TLS the server's CRAM-MD5 keeps the password off the wire;
    // inside TLS PLAIN comes first.
    EXPECT_EQ(mails[0].mechanism, param.tls ? "PLAIN" : "CRAM-MD5");
}

// The rows separate the flag from the port. With the flag, 465 means TLS from the first byte and
// another port means STARTTLS; without it even 465 stays plain. Many systems let only privileged
// processes bind 465, so two of the three rows may be skipped.
INSTANTIATE_TEST_SUITE_P(
    Ports, Security,
    ::testing::Values(SecurityCase{"SslOn465IsTlsFromTheFirstByte", SmtpServerMode::ImplicitTls,
                                   465, SMTP_FLAG_SSL, true},
                      SecurityCase{"SslOnOtherPortsIsStartTls", SmtpServerMode::StartTls, 0,
                                   SMTP_FLAG_SSL, true},
                      SecurityCase{"NoSslIsPlainEvenOn465", SmtpServerMode::Plain, 465, 0, false}),
    CaseName<SecurityCase>);

// ---- Failures and secrets -------------------------------------------------------------------

struct SecretCase {
    const char* mechanism;
    bool rightPassword;
};

void PrintTo(const SecretCase& param, std::ostream* out) {
    *out << param.mechanism << (param.rightPassword ? " accepted" : " rejected");
}

class Secrets : public ::testing::TestWithParam<SecretCase> {};

std::string SecretCaseName(const ::testing::TestParamInfo<SecretCase>& test) {
    std::string name = test.param.mechanism;
    for (char& c : name) {
        // The hyphen of `CRAM-MD5` is not allowed in a gtest name and becomes an underscore.
        if (c == '-') c = '_';
    }
    return name + (test.param.rightPassword ? "_Accepted" : "_Rejected");
}

// The send's outcome as the host sees it, and no form of the password in the
// log lines or the debug output it produced.
void ExpectOutcomeWithoutSecrets(ResultCode result, bool accepted, const std::string& logged,
                                 const std::string& debug, const std::string& login,
                                 const std::string& password) {
    // Shared by the password tests. The outcome is checked first, because a send that failed for
    // another reason would say little about what the log shows after a refused login. A refusal
    // has to end in the library's error line with the server's 535 in it.
    if (accepted) {
        EXPECT_EQ(result, ZQ_OK) << logged;
    } else {
        EXPECT_EQ(result, ZQ_E_SEND_FAILED);
        const auto texts = LogTexts(logged);
        // ASSERT returns from this helper only: without any log line the searches below are left
        // out, while the calling test goes on, already marked as failed.
        ASSERT_FALSE(texts.empty());
        // The client's description: its error text, the raise line, the reply diagnostic.
        EXPECT_THAT(texts.back(), testing::StartsWith(kErrorLinePrefix));
        EXPECT_THAT(texts.back(), HasSubstr(", LineNum = "));
        EXPECT_THAT(texts.back(), HasSubstr(", AdditionalInfo = "));
        EXPECT_THAT(texts.back(), HasSubstr("reply_code = 535"));
    }
    // Guards the searches below: an empty capture would contain no secret either, and the test
    // would pass without having looked at anything.
    EXPECT_THAT(debug, HasSubstr("EHLO ")) << "the debug output was captured";
    // The login is needed for the forms too: PLAIN encodes login and password together in one
    // Base64 text, in which the password's own encoding need not appear.
    for (const std::string& form : hosttest::SecretForms(login, password)) {
        EXPECT_THAT(logged, Not(HasSubstr(form)));
        EXPECT_THAT(debug, Not(HasSubstr(form)));
    }
}

TEST_P(Secrets, NeverReachTheLogOrTheDebugOutput) {
    const SecretCase& param = GetParam();
    AiosmtpdOptions options;
    options.mechanisms = {param.mechanism};
    options.password = "zq-secret-Pa55";
    AiosmtpdServer server(options);
    MailSettings settings = SettingsFor(server);
    // The password really sent is also the one searched for, so a refused password must stay out
    // of the log just like the right one.
    const std::string sent = param.rightPassword ? options.password : "wrong-Pa55-word";
    settings.password = Wide(sent);

    // Both watchers start before the delivery, and the capture is finished before the checks, so
    // what they hold comes from the delivery.
    LogWatch log;
    hosttest::StderrCapture capture;
    const ResultCode result = Deliver(Library(), settings, u"rcpt@example.test");
    const std::string debug = capture.Finish();
    ExpectOutcomeWithoutSecrets(result, param.rightPassword, log.Added(), debug, server.Login(),
                                sent);
    EXPECT_EQ(server.Messages().size(), param.rightPassword ? 1u : 0u) << server.Log();
}

// aiosmtpd has no DIGEST-MD5; a scripted server plays its exchange.
class DigestSecrets : public ::testing::TestWithParam<bool> {};

TEST_P(DigestSecrets, NeverReachTheLogOrTheDebugOutput) {
    const bool accepted = GetParam();
    zqtest::FakeSmtpServer server;
    // The exchange in order: greeting, EHLO, the AUTH command, the Base64 challenge, the client's
    // response, the server's own proof, and an empty line by which the client acknowledges it. The
    // proof depends on the response, which holds values chosen by the client, so SendComputed
    // builds it from the last line received when the script gets there.
    server.Send("220 fake ESMTP\r\n")
        .ReadLine()
        .Send("250-fake\r\n250 AUTH DIGEST-MD5\r\n")
        .ExpectLine("AUTH DIGEST-MD5")
        .Send("334 " +
              zqtest::ReferenceBase64Encode("realm=\"fake\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\","
                                            "algorithm=md5-sess,charset=utf-8") +
              "\r\n")
        .ReadLine()
        .SendComputed(
            [&server] { return zqtest::DigestRspauthReply(server.Lines().back(), "digest-Pa55"); })
        .ExpectLine("");
    // Both rows use the same password and differ only in the script's final reply, so the refusal
    // comes after the whole digest exchange, when the client has handled all its secrets.
    if (accepted) {
        zqtest::Transaction(server.Send("235 2.7.0 ok\r\n"), 1);
    } else {
        server.Send("535 5.7.8 authentication failed\r\n");
    }
    // Common to both rows: after the accepted message and after the refusal alike, the client has
    // to take its leave with QUIT.
    server.ExpectLine("QUIT").Send("221 bye\r\n").Close();
    server.Start();

    MailSettings settings;
    settings.port = server.Port();
    // Must be the password given to DigestRspauthReply above; with another one the server's proof
    // would not fit the client's response.
    settings.password = u"digest-Pa55";
    LogWatch log;
    hosttest::StderrCapture capture;
    const ResultCode result = Deliver(Library(), settings, u"rcpt@example.test");
    const std::string debug = capture.Finish();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_THAT(server.Errors(), testing::IsEmpty());
    // The login is not set in this test, so `zq-user` has to be the default of MailSettings;
    // otherwise the forms made of login and password would be searched for with the wrong login.
    ExpectOutcomeWithoutSecrets(result, accepted, log.Added(), debug, "zq-user", "digest-Pa55");
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, DigestSecrets, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& test) {
                             return std::string(test.param ? "DIGEST_MD5_Accepted"
                                                           : "DIGEST_MD5_Rejected");
                         });

INSTANTIATE_TEST_SUITE_P(Mechanisms, Secrets,
                         ::testing::Values(SecretCase{"LOGIN", true}, SecretCase{"LOGIN", false},
                                           SecretCase{"PLAIN", true}, SecretCase{"PLAIN", false},
                                           SecretCase{"CRAM-MD5", true},
                                           SecretCase{"CRAM-MD5", false}),
                         SecretCaseName);

// ---- A relay without login, addresses beyond ASCII, OAuth 2.0 ---------------------------

TEST(NoLogin, AuthOfferedDeliversWithoutAnAuthCommand) {
    AiosmtpdServer server;
    MailSettings settings = SettingsFor(server);
    // Only the login is emptied; the password from SettingsFor stays, and alone it must not lead
    // to an AUTH command.
    settings.login = u"";
    ASSERT_EQ(Deliver(Library(), settings, u"rcpt@example.test"), ZQ_OK) << server.Log();
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    // The server records the mechanism with each message; empty means that it came without a
    // login. The list of commands shows that none was even tried.
    EXPECT_EQ(mails[0].mechanism, "");
    EXPECT_THAT(server.AuthCommands(), testing::IsEmpty());
}

// jörg@example.test in UTF-8, with SMTPUTF8 when the server offers it, and
// refused before MAIL FROM with the reason in the log when it does not.
class Smtputf8 : public ::testing::TestWithParam<bool> {};

TEST_P(Smtputf8, CarriesTheUtf8AddressOrRefusesItBeforeMailFrom) {
    const bool offered = GetParam();
    AiosmtpdOptions options;
    options.smtputf8 = offered;
    AiosmtpdServer server(options);
    LogWatch log;
    const ResultCode result = Deliver(Library(), SettingsFor(server), u"j\u00f6rg@example.test");
    const std::string utf8 = "j\xC3\xB6rg@example.test";
    if (offered) {
        ASSERT_EQ(result, ZQ_OK) << server.Log() << log.Added();
        const auto mails = server.Messages();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].rcptTo, std::vector<std::string>{utf8});
        EXPECT_EQ(mails[0].mailFrom, "zq-user@example.test");
        EXPECT_EQ(mails[0].mailOptions, std::vector<std::string>{"SMTPUTF8"});
    } else {
        EXPECT_EQ(result, ZQ_E_SEND_FAILED);
        const auto texts = LogTexts(log.Added());
        ASSERT_FALSE(texts.empty());
        // Compared letter for letter with the library's own error text, so the spelling here has
        // to follow the library's. The additional text names the address in UTF-8, not in the code
        // page.
        EXPECT_THAT(texts.back(),
                    testing::StartsWith(kErrorLinePrefix + std::string("Undefined recipent mail")));
        EXPECT_THAT(texts.back(), HasSubstr("address " + utf8 +
                                            " needs SMTPUTF8, which the server does not offer"));
        EXPECT_THAT(server.Messages(), testing::IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, Smtputf8, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& test) {
                             return std::string(test.param ? "Offered" : "NotOffered");
                         });

// A token of the length real ones have, accepted by the server's XOAUTH2 and
// OAUTHBEARER for the login; a second one refused with an error challenge.
struct TokenCase {
    const char* mechanism;
    bool rightToken;
};

class OAuth2Token : public ::testing::TestWithParam<TokenCase> {};

TEST_P(OAuth2Token, DeliversOnlyWithTheRightTokenAndNeverShowsIt) {
    const TokenCase& param = GetParam();
    // Both tokens have 2107 characters, 7 of prefix and 2100 repeated, and differ only after the
    // prefix. The server can thus refuse the wrong one only for its content, not for its length or
    // form.
    const std::string right = "ya29.a0" + std::string(2100, 'R');
    const std::string wrong = "ya29.a0" + std::string(2100, 'W');
    AiosmtpdOptions options;
    // LOGIN and PLAIN offered as well: a token never goes through them.
    options.mechanisms = {"LOGIN", "PLAIN", param.mechanism};
    options.oauth2Token = right;
    AiosmtpdServer server(options);
    MailSettings settings = SettingsFor(server);
    // With an empty password a delivery cannot be owed to LOGIN or PLAIN, which the server offers
    // as well.
    settings.password = u"";
    const std::string sent = param.rightToken ? right : wrong;
    settings.oauth2Token = Wide(sent);

    LogWatch log;
    hosttest::StderrCapture capture;
    const ResultCode result = Deliver(Library(), settings, u"rcpt@example.test");
    const std::string debug = capture.Finish();
    const std::string logged = log.Added();

    // One command in both cases: after a refused token the client must not go on to try another
    // mechanism.
    EXPECT_THAT(server.AuthCommands(), ElementsAre(param.mechanism));
    if (param.rightToken) {
        ASSERT_EQ(result, ZQ_OK) << server.Log() << logged;
        const auto mails = server.Messages();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].mechanism, param.mechanism);
        EXPECT_EQ(mails[0].login, server.Login());
    } else {
        EXPECT_EQ(result, ZQ_E_SEND_FAILED);
        EXPECT_THAT(server.Messages(), testing::IsEmpty());
        const auto texts = LogTexts(logged);
        ASSERT_FALSE(texts.empty());
        EXPECT_THAT(texts.back(),
                    testing::StartsWith(kErrorLinePrefix + std::string("Bad login or password")));
        // The log must hold both parts of the refusal: the final 535 reply, and on the next line
        // the scope from the error challenge in readable form. Such a challenge travels as Base64,
        // so the client has to decode it for the log.
        EXPECT_THAT(texts.back(), HasSubstr("535 5.7.8 Authentication credentials invalid"));
        EXPECT_THAT(texts.back(), HasSubstr("\"scope\":\"https://mail.google.com/\""));
    }
    EXPECT_THAT(debug, HasSubstr("EHLO ")) << "the debug output was captured";
    // Neither the token nor any stretch of an initial response built from it.
    const std::string xoauth2 =
        "user=" + server.Login() + std::string("\x01") + "auth=Bearer " + sent + "\x01\x01";
    // Stretches are searched for, not whole values, so that a shortened token is found too. The
    // first and last 32 characters cover both ends. 48 Base64 characters stand for 36 bytes: with
    // the login `zq-user` the text before the token takes 25, so the stretch reaches 11 characters
    // into the token. As 48 is a multiple of four, the cut falls between Base64 groups.
    for (const std::string& form : {sent.substr(0, 32), sent.substr(sent.size() - 32),
                                    zqtest::ReferenceBase64Encode(xoauth2).substr(0, 48),
                                    zqtest::ReferenceBase64Encode(sent).substr(0, 48)}) {
        EXPECT_THAT(logged, Not(HasSubstr(form)));
        EXPECT_THAT(debug, Not(HasSubstr(form)));
    }
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, OAuth2Token,
                         ::testing::Values(TokenCase{"XOAUTH2", true}, TokenCase{"XOAUTH2", false},
                                           TokenCase{"OAUTHBEARER", true},
                                           TokenCase{"OAUTHBEARER", false}),
                         [](const ::testing::TestParamInfo<TokenCase>& test) {
                             // These mechanism names have no hyphen and can be used in a gtest
                             // name as they are.
                             return std::string(test.param.mechanism) +
                                    (test.param.rightToken ? "_Right" : "_Wrong");
                         });

}  // namespace
