// SPDX-License-Identifier: MIT
// Deliveries to a real SMTP server (aiosmtpd on 127.0.0.1): every security
// mode with every mechanism it offers, and what the server received.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "smtp/CSmtp.h"
#include "support/AiosmtpdServer.h"
#include "support/HeaderDate.h"
#include "support/ScopedEnv.h"
#include "support/TestCertificates.h"
#include "support/TestSystem.h"
#include "unicode/Unicode.h"

namespace {

using zqtest::AiosmtpdOptions;
using zqtest::AiosmtpdServer;
using zqtest::ReceivedMessage;
using zqtest::ScopedTz;
using zqtest::SmtpServerMode;

// Plain leaves the switch by break and shares the final return, so a mode value not listed here
// also gives SECURITY_PLAIN. A new mode needs a case of its own, or its tests would talk to the
// server without TLS.
int32_t SecurityOf(SmtpServerMode mode) {
    switch (mode) {
        case SmtpServerMode::StartTls:
            return SECURITY_STARTTLS;
        case SmtpServerMode::ImplicitTls:
            return SECURITY_IMPLICIT_TLS;
        case SmtpServerMode::Plain:
            break;
    }
    return SECURITY_PLAIN;
}

// A client filled as the mail service fills it, for `server`.
std::unique_ptr<CSmtp> ClientFor(const AiosmtpdServer& server) {
    // The setters run before anything is sent, so a test can still replace a value, such as the
    // password, or push more recipients and lines on the client it gets back.
    auto smtp = std::make_unique<CSmtp>();
    // "localhost" is the name the test certificate carries.
    smtp->SetServer("localhost", server.Port(), true);
    smtp->SetSecurity(SecurityOf(server.Options().mode));
    // Login and password come from the running server object, so they match what it accepts until
    // a test overrides them.
    smtp->SetUserLogin(server.Login());
    smtp->SetUserPassword(server.Password());
    smtp->SetFromName("Backup Service");
    smtp->SetSubjectText("Backup finished");
    smtp->SetFromAddress("backup@example.org");
    smtp->PushTo("admin@example.org");
    // Later AddBodyLine calls append after this line. That is why the bodies expected from a
    // ClientFor mail start with this sentence and CR LF.
    smtp->AddBodyLine("The backup task finished.");
    return smtp;
}

// A client with only the server's address, the credentials, a sender and one
// recipient: no name, no subject, no body.
std::unique_ptr<CSmtp> BareClientFor(const AiosmtpdServer& server) {
    // SetSecurity is not called, so the client's default mode must fit the server's. The tests
    // that use this helper leave options.mode at its default.
    auto smtp = std::make_unique<CSmtp>();
    smtp->SetServer("127.0.0.1", server.Port(), true);
    smtp->SetUserLogin(server.Login());
    smtp->SetUserPassword(server.Password());
    smtp->SetFromAddress("backup@example.org");
    smtp->PushTo("admin@example.org");
    return smtp;
}

// Delivers with `smtp`, ends its session, and returns the one message received.
ReceivedMessage DeliverOne(std::unique_ptr<CSmtp> smtp, const AiosmtpdServer& server) {
    // The client is taken by value, so the caller's pointer is empty after the call. An ECSmtp
    // from SendMail is not caught here; it destroys the client on the way out and fails the test.
    smtp->SendMail();
    // Destroying the client before Messages() is read means the session is over by the time the
    // received mail is looked at.
    smtp.reset();  // QUIT
    const std::vector<ReceivedMessage> messages = server.Messages();
    // ASSERT_EQ needs a function that returns void, so this is an EXPECT. The test then runs on,
    // and the return below hands back a default message instead of calling front() on an empty
    // vector.
    EXPECT_EQ(messages.size(), 1u) << server.Log();
    return messages.empty() ? ReceivedMessage() : messages.front();
}

class DeliveryTest : public ::testing::Test {
protected:
    // GoogleTest runs this once for each suite, and the two parameterized fixtures inherit it.
    // With all suites in one process TrustTestCa is therefore called three times, before the first
    // test of each.
    static void SetUpTestSuite() { zqtest::TrustTestCa(); }
};

// ---- Every mode with every mechanism -------------------------------------------

struct ModeAndMechanism {
    SmtpServerMode mode;
    // Points at a string literal from the table below, so copies of the parameter stay valid for
    // the whole run.
    const char* mechanism;
};

class EveryModeAndMechanism : public DeliveryTest,
                              public ::testing::WithParamInterface<ModeAndMechanism> {};

TEST_P(EveryModeAndMechanism, DeliversAuthenticated) {
    AiosmtpdOptions options;
    options.mode = GetParam().mode;
    // With a single mechanism on offer the client has no choice, so a delivery proves that this
    // mechanism works in this mode. Which one it prefers is tested by OffersOfAllThree.
    options.mechanisms = {GetParam().mechanism};
    options.authRequired = true;
    AiosmtpdServer server(options);

    const ReceivedMessage message = DeliverOne(ClientFor(server), server);

    EXPECT_EQ(message.mechanism, GetParam().mechanism);
    EXPECT_EQ(message.login, server.Login());
    // Both STARTTLS and implicit TLS must end with the message sent inside TLS; in Plain mode it
    // must not be.
    EXPECT_EQ(message.tls, options.mode != SmtpServerMode::Plain);
    EXPECT_EQ(message.mailFrom, "backup@example.org");
    EXPECT_EQ(message.rcptTo, std::vector<std::string>{"admin@example.org"});
    EXPECT_EQ(message.Body(), "The backup task finished.\r\n");
    const std::vector<zqtest::AuthAttempt> attempts = server.AuthAttempts();
    // One attempt means the login worked the first time. The ASSERT also guards the index below.
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_TRUE(attempts[0].accepted);
}

// GoogleTest wants parameter names that are unique and free of dashes, so the dash is dropped:
// StartTls with "CRAM-MD5" becomes "StartTlsCRAMMD5". Two rows that differ only by a dash would
// collide.
std::string ModeAndMechanismName(const ::testing::TestParamInfo<ModeAndMechanism>& info) {
    std::string name = info.param.mode == SmtpServerMode::Plain      ? "Plain"
                       : info.param.mode == SmtpServerMode::StartTls ? "StartTls"
                                                                     : "ImplicitTls";
    for (const char* c = info.param.mechanism; *c; ++c) {
        if (*c != '-') {
            name += *c;
        }
    }
    return name;
}

// Three modes times three mechanisms, nine rows in all. The name function turns each row into the
// last part of its test name, which can be used in a test filter.
INSTANTIATE_TEST_SUITE_P(RealServer, EveryModeAndMechanism,
                         ::testing::Values(ModeAndMechanism{SmtpServerMode::Plain, "LOGIN"},
                                           ModeAndMechanism{SmtpServerMode::Plain, "PLAIN"},
                                           ModeAndMechanism{SmtpServerMode::Plain, "CRAM-MD5"},
                                           ModeAndMechanism{SmtpServerMode::StartTls, "LOGIN"},
                                           ModeAndMechanism{SmtpServerMode::StartTls, "PLAIN"},
                                           ModeAndMechanism{SmtpServerMode::StartTls, "CRAM-MD5"},
                                           ModeAndMechanism{SmtpServerMode::ImplicitTls, "LOGIN"},
                                           ModeAndMechanism{SmtpServerMode::ImplicitTls, "PLAIN"},
                                           ModeAndMechanism{SmtpServerMode::ImplicitTls,
                                                            "CRAM-MD5"}),
                         ModeAndMechanismName);

// Offered LOGIN, PLAIN and CRAM-MD5: without TLS the password stays off the
// wire (CRAM-MD5); inside TLS PLAIN, whose initial response saves round trips.
struct OfferCase {
    SmtpServerMode mode;
    const char* mechanism;
};

class OffersOfAllThree : public DeliveryTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(OffersOfAllThree, AreAnsweredWithCramMd5WithoutTlsAndPlainWithIt) {
    // The mechanisms option stays at its default, which offers all three, so the result shows the
    // client's own preference.
    AiosmtpdOptions options;
    options.mode = GetParam().mode;
    AiosmtpdServer server(options);
    const ReceivedMessage message = DeliverOne(ClientFor(server), server);
    EXPECT_EQ(message.mechanism, GetParam().mechanism);
    // Compares the whole list of AUTH commands, so a first try with another mechanism would fail
    // the test even if the mail arrived.
    EXPECT_EQ(server.AuthCommands(), std::vector<std::string>{GetParam().mechanism});
}

// No name function is given, so these tests are numbered 0 to 2 in row order. Inserting a row
// shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(RealServer, OffersOfAllThree,
                         ::testing::Values(OfferCase{SmtpServerMode::Plain, "CRAM-MD5"},
                                           OfferCase{SmtpServerMode::StartTls, "PLAIN"},
                                           OfferCase{SmtpServerMode::ImplicitTls, "PLAIN"}));

TEST_F(DeliveryTest, CramMd5RefusedWith535FailsTheMail) {
    AiosmtpdServer server;
    auto smtp = ClientFor(server);
    // Replaces the right password that ClientFor set. The server runs on default options, without
    // TLS, so CRAM-MD5 is the mechanism the client picks.
    smtp->SetUserPassword("wrong password");
    try {
        smtp->SendMail();
        // FAIL returns from the test rather than throwing, so the handler below does not see it.
        // An exception of another type passes the handler and fails the test too.
        FAIL() << "delivered with a wrong password";
    } catch (const ECSmtp& error) {
        EXPECT_EQ(error.ErrorId(), ERR_BAD_CREDENTIALS);
        // The server's reply code has to reach the error's extra text, where the caller can tell a
        // refused login from other failures.
        EXPECT_NE(error.AdditionalInfo().find("reply_code = 535"), std::string::npos);
    }
    EXPECT_TRUE(server.Messages().empty());
    // No fallback to another mechanism.
    EXPECT_EQ(server.AuthCommands(), std::vector<std::string>{"CRAM-MD5"});
}

TEST_F(DeliveryTest, RejectedPasswordFailsWithoutDelivery) {
    AiosmtpdOptions options;
    // CRAM-MD5 is left out, so the client must use a mechanism that sends the password itself.
    // That lets the server record it for the check at the end.
    options.mechanisms = {"LOGIN", "PLAIN"};
    AiosmtpdServer server(options);
    auto smtp = ClientFor(server);
    smtp->SetUserPassword("wrong password");
    try {
        smtp->SendMail();
        FAIL() << "delivered with a wrong password";
    } catch (const ECSmtp& error) {
        EXPECT_EQ(error.ErrorId(), ERR_BAD_CREDENTIALS);
        // The password must not leak into the error text, which may end up in a log or on screen.
        EXPECT_EQ(error.AdditionalInfo().find("wrong password"), std::string::npos);
    }
    // The client object is still alive here, so this shows that the failed SendMail closed the
    // connection itself and did not leave it to the destructor.
    EXPECT_EQ(smtp->Channel().GetSocket(), platform::INVALID_SOCKET);
    EXPECT_TRUE(server.Messages().empty());
    const std::vector<zqtest::AuthAttempt> attempts = server.AuthAttempts();
    // Two mechanisms were on offer but one attempt is expected: after a refusal the client does
    // not try the password again with the other one.
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].password, "wrong password");
    EXPECT_FALSE(attempts[0].accepted);
}

TEST_F(DeliveryTest, NoAuthOfferedDeliversUnauthenticated) {
    AiosmtpdOptions options;
    // The server offers no mechanism, while the client still has a login and password set. They
    // must go unused, and the mail must be sent without AUTH instead of failing.
    options.mechanisms = {};
    AiosmtpdServer server(options);
    const ReceivedMessage message = DeliverOne(ClientFor(server), server);
    EXPECT_EQ(message.mechanism, "");
    EXPECT_TRUE(server.AuthAttempts().empty());
}

// ---- What the message looks like on arrival -------------------------------------

TEST_F(DeliveryTest, HeaderLinesInOrderWithTheDecodedDisplayName) {
    if (!zqtest::sys::TimeZoneFollowsTz()) {
        GTEST_SKIP() << "the zone is set through TZ, which this system's time zone does not follow";
    }
    // Nepal's offset is +05:45 all year, so no daylight saving change can upset the test, and code
    // that handles whole hours alone would write a wrong offset. The zone must be set before the
    // mail is sent, because the Date line is checked against it.
    ScopedTz zone("Asia/Kathmandu");
    AiosmtpdServer server;
    auto smtp = ClientFor(server);
    // Mixes umlauts, a comma, double quotes and CJK in 30 octets of UTF-8. The comma and quotes
    // have a meaning of their own in an address field, so they must be read back as part of the
    // name.
    const std::string name = "J\xC3\xB6rg M\xC3\xBCller, \"Backup\" \xE5\xA4\x87\xE4\xBB\xBD";
    smtp->SetFromName(name);
    smtp->SetSubjectText("Nightly report");
    // The name ends in a blank, yet the To line expected below has a single blank between the name
    // and the address.
    smtp->PushTo("second@example.org", "Second ");
    smtp->PushCc("copy@example.org");
    // The clock the header reads: time() may run a tick behind it.
    const int64_t before = platform::CurrentTime();
    const ReceivedMessage message = DeliverOne(std::move(smtp), server);
    const int64_t after = platform::CurrentTime();

    EXPECT_EQ(message.fromDisplayName, name);
    const std::vector<std::string> lines = message.HeaderLines();
    // The From line with the address would pass 76 characters: the address
    // goes on a line of its own.
    ASSERT_EQ(lines.size(), 9u) << message.Header();
    const std::optional<zqtest::HeaderDate> date = zqtest::ParseHeaderDate(lines[0]);
    ASSERT_TRUE(date) << lines[0];
    ASSERT_EQ(date->offset, "+0545") << lines[0];
    // The written time with its offset is the true instant.
    const int64_t instant = date->written - (5 * 3600 + 45 * 60);
    // The two clock readings enclose the send, so no tolerance is needed. As an example, a header
    // time of 12:00:00 +0545 less 20,700 seconds is 06:15:00 UTC, which must lie between them.
    EXPECT_GE(instant, before);
    EXPECT_LE(instant, after);

    // Only the start is compared, as the ID differs from mail to mail; 13 is the length of the
    // literal.
    EXPECT_EQ(lines[1].compare(0, 13, "Message-ID: <"), 0) << lines[1];
    EXPECT_EQ(lines[2].compare(0, 16, "From: =?utf-8?B?"), 0) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 2), "?=");
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(message.fromDefects.empty()) << message.fromDefects.front();
    // The 30 octets of the name make 40 base64 characters and an encoded word of 52. With "From: "
    // that is 58, and the blank and address would add 21 to reach 79, past 76. The line is folded
    // instead, and the leading blank marks it as a continuation.
    EXPECT_EQ(lines[3], " <backup@example.org>");
    EXPECT_EQ(lines[4], "To: <admin@example.org>,Second <second@example.org>");
    EXPECT_EQ(lines[5], "Cc: <copy@example.org>");
    EXPECT_EQ(lines[6], "Subject: Nightly report");
    EXPECT_EQ(lines[7], "MIME-Version: 1.0");
    EXPECT_EQ(lines[8], "Content-type: text/plain; charset=\"UTF-8\"");
}

TEST_F(DeliveryTest, RecipientsInOrderToThenCc) {
    AiosmtpdServer server;
    auto smtp = ClientFor(server);
    // To and Cc pushes alternate, so an envelope in plain push order would put cc1 before to2 and
    // fail the comparison.
    smtp->PushCc("cc1@example.org");
    smtp->PushTo("to2@example.org");
    smtp->PushCc("cc2@example.org");
    const ReceivedMessage message = DeliverOne(std::move(smtp), server);
    EXPECT_EQ(message.rcptTo, (std::vector<std::string>{"admin@example.org", "to2@example.org",
                                                        "cc1@example.org", "cc2@example.org"}));
}

TEST_F(DeliveryTest, BodyArrivesInDataForm) {
    AiosmtpdServer server;
    auto smtp = BareClientFor(server);
    smtp->AddBodyLine(".starts with a period");
    // A period alone on a line ends the DATA phase in SMTP. If it were not doubled on sending, the
    // mail would stop here and the rest would be read as commands.
    smtp->AddBodyLine(".");
    smtp->AddBodyLine("bare\nLF");
    smtp->AddBodyLine("bare\rCR");
    // This line break is inside one entry, so periods have to be doubled at the start of each line
    // of the text and not just at the start of each entry.
    smtp->AddBodyLine("CR LF\r\n.and a period after it");
    smtp->AddBodyLine("last line");
    const ReceivedMessage message = DeliverOne(std::move(smtp), server);
    // The server removes the doubled periods again; a lone period did not end
    // the data, and every line break arrived as CR LF.
    EXPECT_EQ(message.Body(),
              ".starts with a period\r\n.\r\nbare\r\nLF\r\nbare\r\nCR\r\n"
              "CR LF\r\n.and a period after it\r\nlast line\r\n");
}

// The body as the host gave it, its line ends made CR LF and one CR LF added
// only when it does not end in a line break: byte for byte as the server
// receives it, on the direct path (8BITMIME offered) and quoted-printable
// (8-bit text to a server without 8BITMIME), from UTF-8 and UTF-16 entries.
struct BodyEndCase {
    const char* what;
    std::string body;
    std::string direct;           // the body as received (dot-unstuffed)
    std::string quotedPrintable;  // the same, sent quoted-printable
};

// Six bodies go to four servers, with and without 8BITMIME and as UTF-8 and UTF-16. Each body
// holds an é, so it is 8-bit text and must be quoted-printable where 8BITMIME is not offered. In
// the last row the final blank becomes "=20", because that encoding does not allow a line to end
// in a bare blank.
TEST_F(DeliveryTest, BodyGetsOneFinalLineBreakOnlyWhenItLacksOne) {
    const BodyEndCase cases[] = {
        {"no final line break", "Hello \xC3\xA9", "Hello \xC3\xA9\r\n", "Hello =C3=A9\r\n"},
        {"final LF", "a\nb\xC3\xA9\n", "a\r\nb\xC3\xA9\r\n", "a\r\nb=C3=A9\r\n"},
        {"final CR LF and an empty line", "\xC3\xA9\r\n\r\n", "\xC3\xA9\r\n\r\n", "=C3=A9\r\n\r\n"},
        {"final lone CR", "\xC3\xA9\r", "\xC3\xA9\r\n", "=C3=A9\r\n"},
        {"final period", "\xC3\xA9\n.", "\xC3\xA9\r\n.\r\n", "=C3=A9\r\n.\r\n"},
        {"final blank", "\xC3\xA9 ", "\xC3\xA9 \r\n", "=C3=A9=20\r\n"},
    };
    for (const bool offers8BitMime : {true, false}) {
        for (const bool wide : {false, true}) {
            AiosmtpdOptions options;
            options.offers8BitMime = offers8BitMime;
            AiosmtpdServer server(options);
            // The strings are all stored before c_str() is first taken and live until this
            // server's messages are checked. Growing the vector later could move them and
            // invalidate such pointers.
            std::vector<std::u16string> wideBodies;
            for (const BodyEndCase& c : cases) {
                wideBodies.push_back(unicode::Utf8ToUtf16(c.body));
            }
            for (size_t i = 0; i < std::size(cases); ++i) {
                // A new client per body, destroyed at the end of the pass, so nothing carries over
                // from one case to the next and all sessions are closed before the messages are
                // read.
                auto smtp = BareClientFor(server);
                if (wide) {
                    smtp->AddBodyLine(wideBodies[i].c_str());
                } else {
                    smtp->AddBodyLine(cases[i].body);
                }
                smtp->SendMail();
            }
            const std::vector<ReceivedMessage> messages = server.Messages();
            // Messages are matched to cases by index, which works because they are sent one after
            // another. A missing mail would shift the rest, so the test stops here.
            ASSERT_EQ(messages.size(), std::size(cases)) << server.Log();
            for (size_t i = 0; i < messages.size(); ++i) {
                SCOPED_TRACE(std::string(cases[i].what) + (wide ? ", UTF-16" : ", UTF-8") +
                             (offers8BitMime ? ", direct" : ", quoted-printable"));
                EXPECT_EQ(messages[i].Body(),
                          offers8BitMime ? cases[i].direct : cases[i].quotedPrintable);
            }
        }
    }
}

// The longest line of `content` between CR LF breaks.
size_t LongestLine(const std::string& content) {
    // Lengths are in octets without the CR LF. For "ab\r\nabcd" the loop finds the break at 2 and
    // records 2, then start is 4 and the remainder 8 - 4 = 4 wins. Text without a break is
    // measured whole, and empty text gives 0.
    size_t longest = 0;
    size_t start = 0;
    for (size_t end = content.find("\r\n"); end != std::string::npos;
         start = end + 2, end = content.find("\r\n", start)) {
        longest = std::max(longest, end - start);
    }
    return std::max(longest, content.size() - start);
}

// `count` characters of UTF-8 text repeating `pattern`, a string of
// `patternChars` characters.
std::string Repeat(const std::string& pattern, size_t patternChars, size_t count) {
    // The division rounds down, so count should be a multiple of patternChars or the text comes
    // out short. A pattern of 5 characters and a count of 700 give 140 copies.
    std::string text;
    for (size_t i = 0; i < count / patternChars; ++i) {
        text += pattern;
    }
    return text;
}

TEST_F(DeliveryTest, BodyWithLinesOver998OctetsArrivesWholeAndDecodes) {
    AiosmtpdServer server;
    auto smtp = ClientFor(server);
    // 2,000 ASCII characters whose 76th begins an encoded line with a period,
    // and 700 mostly non-ASCII characters (1,540 octets).
    const std::string ascii = std::string(75, 'a') + ".b=c " + Repeat("word=value. ", 12, 1920);
    // 140 copies of a pattern of 11 octets (two of 2, a blank, two of 3) make the 1,540 octets
    // checked below.
    const std::string nonAscii = Repeat("\xC3\xA4\xC3\xB6 \xE2\x82\xAC\xE6\xBC\xA2", 5, 700);
    // 75 letters, 5 characters of ".b=c " and 1,920 more. An encoded line holds at most 76
    // characters including its closing "=", so the 75 letters fill the first one and the period
    // starts the next. It must therefore be doubled after encoding, not before.
    ASSERT_EQ(ascii.size(), 2000u);
    ASSERT_EQ(nonAscii.size(), 1540u);
    // Mixes LF, CR and CR LF as line breaks and leaves blanks at the ends of two lines; those
    // blanks must survive the encoding.
    smtp->AddBodyLine(ascii + "\n.period first\r" + nonAscii + "  \r\nlast line ");
    const ReceivedMessage message = DeliverOne(std::move(smtp), server);

    // SMTP allows 1,000 octets per line with the CR LF, hence 998 of text. The whole content is
    // measured, headers included.
    EXPECT_LE(LongestLine(message.content), 998u);
    // Quoted-printable is 7-bit: no BODY parameter, though the server offers 8BITMIME.
    EXPECT_TRUE(message.mailOptions.empty());
    const std::vector<std::string> lines = message.HeaderLines();
    ASSERT_EQ(lines.size(), 8u) << message.Header();
    EXPECT_EQ(lines[6], "Content-type: text/plain; charset=\"UTF-8\"");
    EXPECT_EQ(lines[7], "Content-Transfer-Encoding: quoted-printable");
    // bodyText is the body with its transfer encoding undone, so it is compared with the original
    // text, its line breaks made CR LF.
    EXPECT_EQ(message.bodyText, "The backup task finished.\r\n" + ascii + "\r\n.period first\r\n" +
                                    nonAscii + "  \r\nlast line \r\n");
}

TEST_F(DeliveryTest, ShortBodyKeepsItsBytes) {
    AiosmtpdServer server;
    auto smtp = ClientFor(server);
    // The second line has exactly 998 octets, the longest that still goes out unencoded. The "="
    // and the blanks at the line end would be escaped in quoted-printable, so they show that the
    // bytes are left alone.
    smtp->AddBodyLine("J\xC3\xBCrgen = 100%  \n" + std::string(998, 'z'));
    const ReceivedMessage message = DeliverOne(std::move(smtp), server);
    // Declared 8-bit to a server that offers 8BITMIME, as aiosmtpd does.
    EXPECT_EQ(message.mailOptions, std::vector<std::string>{"BODY=8BITMIME"});
    EXPECT_NE(message.Header().find("\r\nContent-Transfer-Encoding: 8bit\r\n"), std::string::npos);
    EXPECT_EQ(message.Body(), "The backup task finished.\r\nJ\xC3\xBCrgen = 100%  \r\n" +
                                  std::string(998, 'z') + "\r\n");
    // An 8-bit body has no encoding to undo, so the decoded text equals the raw body.
    EXPECT_EQ(message.bodyText, message.Body());
}

TEST_F(DeliveryTest, SubjectsOver998OctetsArriveWholeAndDecode) {
    std::string words;
    for (int i = 0; words.size() < 1600; ++i) {
        words += "report" + std::to_string(i) + " ";
    }
    // The loop stops at 1,600 octets or more, so this always shortens the text. The "!" brings it
    // to exactly 1,600 and keeps the subject from ending in a blank.
    words.resize(1599);
    words += "!";
    // 150 copies of 4 characters of 3 octets each: 1,800 octets, too long for one line even before
    // base64 adds a third.
    const std::string chinese = Repeat("\xE5\xA4\x87\xE4\xBB\xBD\xE5\xAE\x8C\xE6\x88\x90", 4, 600);
    for (const std::string& subject : {words, chinese}) {
        // DeliverOne expects a single message on the server, so each subject gets a server of its
        // own.
        AiosmtpdServer server;
        auto smtp = ClientFor(server);
        smtp->SetSubjectText(subject);
        const ReceivedMessage message = DeliverOne(std::move(smtp), server);
        EXPECT_LE(LongestLine(message.content), 998u);
        // The subject must be folded to stay within the line limit, and the folds must not add or
        // lose a blank when it is read back.
        EXPECT_EQ(message.subject, subject);
        EXPECT_EQ(message.Body(), "The backup task finished.\r\n");
    }
}

TEST_F(DeliveryTest, EmptyBodyArrivesAsOneBlankLine) {
    AiosmtpdServer server;
    auto smtp = BareClientFor(server);
    const ReceivedMessage message = DeliverOne(std::move(smtp), server);
    // With no body line added, the client still sends one line holding a single blank.
    EXPECT_EQ(message.Body(), " \r\n");
}

// ---- Message-ID -------------------------------------------------------------------------

const char* const kMessageIdForm = "<[0-9a-f]{44}@example\\.org>";

TEST_F(DeliveryTest, EveryMailHasOneMessageIdAfterTheDate) {
    AiosmtpdServer server;
    const ReceivedMessage message = DeliverOne(ClientFor(server), server);
    // The form asks for 44 lower-case hex digits followed by the domain of the sender's address.
    ASSERT_EQ(message.messageIds.size(), 1u) << message.Header();
    EXPECT_TRUE(std::regex_match(message.messageIds[0], std::regex(kMessageIdForm)))
        << message.messageIds[0];
    const std::vector<std::string> lines = message.HeaderLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Message-ID: " + message.messageIds[0]);
}

TEST_F(DeliveryTest, AThousandMailsFromSixteenThreadsHaveAThousandMessageIds) {
    constexpr int kThreads = 16;
    constexpr int kMails = 1000;
    AiosmtpdServer server;
    // Counted by the threads and checked after the join, so the test stops in one place with the
    // server log when a delivery fails.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run; the
        // rest is captured by reference and outlives the joins below.
        threads.emplace_back([&, t] {
            // Each thread's share, on one connection of its own.
            try {
                auto smtp = ClientFor(server);
                // Stepping by 16 from t splits the mails without overlap: threads 0 to 7 send 63
                // each and threads 8 to 15 send 62, 504 + 496 = 1,000 in all.
                for (int i = t; i < kMails; i += kThreads) {
                    smtp->SendMail();
                }
            } catch (const ECSmtp&) {
                ++failures;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(failures.load(), 0) << server.Log();
    const std::vector<ReceivedMessage> messages = server.Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kMails));
    std::set<std::string> ids;
    for (const ReceivedMessage& message : messages) {
        ASSERT_EQ(message.messageIds.size(), 1u);
        EXPECT_TRUE(std::regex_match(message.messageIds[0], std::regex(kMessageIdForm)));
        // The set drops duplicates, so a repeated ID would leave it smaller than the number of
        // mails.
        ids.insert(message.messageIds[0]);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kMails));
}

// ---- The body's declared encoding ------------------------------------------------------------

// A CJK body: declared 8-bit where the server offers 8BITMIME, quoted-printable
// where it does not; the reader gets the text exactly either way.
TEST_F(DeliveryTest, CjkBodyIsDeclared8BitOrSentQuotedPrintable) {
    // Three lines of text in different scripts. The "=" has to be escaped in quoted-printable, and
    // the period that starts the last line has to be doubled on the wire.
    const std::string cjk =
        "\xE5\xA4\x87\xE4\xBB\xBD\xE5\xAE\x8C\xE6\x88\x90\xE3\x80\x82\n"
        "\xE3\x83\x90\xE3\x83\x83\xE3\x82\xAF\xE3\x82\xA2\xE3\x83\x83\xE3\x83\x97 = 100%\n."
        "\xEB\xB0\xB1\xEC\x97\x85";
    const std::string expectedText =
        "The backup task finished.\r\n"
        "\xE5\xA4\x87\xE4\xBB\xBD\xE5\xAE\x8C\xE6\x88\x90\xE3\x80\x82\r\n"
        "\xE3\x83\x90\xE3\x83\x83\xE3\x82\xAF\xE3\x82\xA2\xE3\x83\x83\xE3\x83\x97 = 100%\r\n."
        "\xEB\xB0\xB1\xEC\x97\x85\r\n";
    for (const bool offers : {true, false}) {
        AiosmtpdOptions options;
        options.offers8BitMime = offers;
        AiosmtpdServer server(options);
        auto smtp = ClientFor(server);
        smtp->AddBodyLine(cjk);
        const ReceivedMessage message = DeliverOne(std::move(smtp), server);
        const std::vector<std::string> lines = message.HeaderLines();
        // Date, Message-ID, From, To, Subject, MIME-Version, Content-type and the transfer
        // encoding: eight lines, as there is no Cc and the short From is not folded.
        ASSERT_EQ(lines.size(), 8u) << message.Header();
        EXPECT_EQ(lines[6], "Content-type: text/plain; charset=\"UTF-8\"");
        if (offers) {
            EXPECT_EQ(message.mailOptions, std::vector<std::string>{"BODY=8BITMIME"});
            EXPECT_EQ(lines[7], "Content-Transfer-Encoding: 8bit");
            EXPECT_EQ(message.Body(), expectedText);
        } else {
            EXPECT_TRUE(message.mailOptions.empty());
            EXPECT_EQ(lines[7], "Content-Transfer-Encoding: quoted-printable");
            const std::string body = message.Body();
            // An octet above 0x7F here would mean raw UTF-8 was sent to a server that did not
            // offer 8BITMIME.
            EXPECT_TRUE(std::none_of(body.begin(), body.end(), [](char c) {
                return (static_cast<unsigned char>(c) & 0x80) != 0;
            }));
        }
        EXPECT_EQ(message.bodyText, expectedText);
    }
}

TEST_F(DeliveryTest, AsciiBodyKeepsTodaysBytesAndMailFrom) {
    AiosmtpdServer server;
    auto smtp = ClientFor(server);
    // The "=" would turn into "=3D" in quoted-printable, so finding it unchanged in the raw body
    // shows that short ASCII text is not encoded.
    smtp->AddBodyLine("Plain ASCII = 100%\n.period");
    const ReceivedMessage message = DeliverOne(std::move(smtp), server);
    EXPECT_TRUE(message.mailOptions.empty());
    EXPECT_EQ(message.Header().find("Content-Transfer-Encoding"), std::string::npos);
    EXPECT_EQ(message.Body(), "The backup task finished.\r\nPlain ASCII = 100%\r\n.period\r\n");
}

// ---- Encoded subjects and sender names -------------------------------------------------------

TEST_F(DeliveryTest, NonAsciiSubjectsDecodeExactlyWithinSeventySixCharacterLines) {
    std::string chinese;  // 20 characters
    for (int i = 0; i < 5; ++i) {
        chinese += "\xE5\xA4\x87\xE4\xBB\xBD\xE5\xAE\x8C\xE6\x88\x90";
    }
    // The Chinese subject has 60 octets, so 80 base64 characters, more than one encoded word of 75
    // can hold; it must be split between characters. The last subject is plain ASCII shaped like
    // an encoded word: sent as it stands, a reader would decode it, so it has to be encoded
    // itself.
    for (const std::string& subject : {chinese, std::string("Sicherung f\xC3\xBCr M\xC3\xBCller"),
                                       std::string("=?utf-8?B?SGk=?=")}) {
        AiosmtpdServer server;
        auto smtp = ClientFor(server);
        smtp->SetSubjectText(subject);
        const ReceivedMessage message = DeliverOne(std::move(smtp), server);
        EXPECT_EQ(message.subject, subject);
        // Checks the whole header and not just the subject, so other fields must keep to 76
        // characters of ASCII as well.
        for (const std::string& line : message.HeaderLines()) {
            EXPECT_LE(line.size(), 76u) << line;
            EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
                return (static_cast<unsigned char>(c) & 0x80) != 0;
            })) << line;
        }
    }
}

TEST_F(DeliveryTest, AsciiSubjectKeepsTodaysBytes) {
    AiosmtpdServer server;
    const ReceivedMessage message = DeliverOne(ClientFor(server), server);
    // The line breaks around the text tie the match to one whole header line, so an encoded or
    // folded subject would not match.
    EXPECT_NE(message.Header().find("\r\nSubject: Backup finished\r\n"), std::string::npos);
    EXPECT_EQ(message.subject, "Backup finished");
}

// ---- From display name ---------------------------------------------------------------

// Each name read back by Python's email package: the From field is sound
// under policy.strict, and the name comes back exactly. A phrase and a name
// in one encoded word come back through the package's address parser
// (fromDisplayName); a longer name beyond ASCII, in several encoded words,
// as RFC 2047 joins adjacent words (fromEncodedWords): the address parser
// keeps a blank for each fold between them.
struct DisplayNameCase {
    const char* what;
    std::string name;
    bool encodedWords;  // carried in encoded words
    bool oneWord;       // in one encoded word, or none
};

// Cycles through four characters of 3 octets, so the result has 3 octets per character. Index 5,
// for example, takes 5 % 4 = 1 and copies the 3 octets from offset 3. Cutting at multiples of 3
// keeps each character whole.
std::string Cjk(size_t characters) {
    const std::string pattern = "\xE5\xA4\x9C\xE9\x97\xB4\xE5\xA4\x87\xE4\xBB\xBD";  // 4 characters
    std::string text;
    for (size_t i = 0; i < characters; ++i) {
        text += pattern.substr((i % 4) * 3, 3);
    }
    return text;
}

TEST_F(DeliveryTest, EveryDisplayNameReadsBackExactlyWithoutDefect) {
    std::string umlautsAndCjk;  // 76 characters, 190 octets
    for (int i = 0; i < 38; ++i) {
        umlautsAndCjk += "\xC3\x9C\xE5\xA4\x87";
    }
    std::string longAtoms;  // 120 octets of atoms and blanks
    // 18 words make 126 octets. Cutting to 120 keeps 17 words (119 octets) and the blank after
    // them, so this name also ends in a blank that must be read back.
    while (longAtoms.size() < 120) {
        longAtoms += longAtoms.empty() ? "Nightly" : " Backup";
    }
    longAtoms.resize(120);
    // The rows of 42 and 45 octets sit on either side of a limit. 42 octets give 56 base64
    // characters, a word of 68 and a line of 74 with "From: ". 45 octets give 60, 72 and 78, which
    // is past 76, so that name needs a second word.
    const DisplayNameCase cases[] = {
        {"ASCII atoms", "Nightly Backup", false, true},
        {"ASCII specials and quotes", "Backup, Inc. \"Nightly\" <ops@corp>", false, true},
        {"ASCII backslashes", "C:\\Backups\\Nightly", false, true},
        {"ASCII blanks at the ends and in pairs", " padded  name ", false, true},
        {"ASCII that looks like an encoded word", "=?utf-8?B?TmlnaHRseQ==?=", true, true},
        {"ASCII atoms, 120 octets", longAtoms, false, true},
        {"CJK", Cjk(4), true, true},
        {"CJK, 42 octets", Cjk(14), true, true},
        {"CJK, 45 octets", Cjk(15), true, false},
        {"CJK and ASCII, 120 octets", Cjk(30) + " Nightly Backup " + Cjk(4) + "ok", true, false},
        {"umlauts and CJK, 190 octets", umlautsAndCjk, true, false},
        {"empty", "", false, true},
    };
    AiosmtpdServer server;
    for (const DisplayNameCase& c : cases) {
        auto smtp = ClientFor(server);
        smtp->SetFromName(c.name);
        smtp->SendMail();
    }
    const std::vector<ReceivedMessage> messages = server.Messages();
    // Cases and messages are paired by index below, so a missing mail must stop the test here.
    ASSERT_EQ(messages.size(), std::size(cases)) << server.Log();
    const std::regex word("=\\?utf-8\\?B\\?[A-Za-z0-9+/=]*\\?=");
    for (size_t i = 0; i < messages.size(); ++i) {
        const DisplayNameCase& c = cases[i];
        const ReceivedMessage& message = messages[i];
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(message.fromDefects.empty()) << message.fromDefects.front();
        // A row may set both flags, and then both readings of the name must agree with it.
        if (c.oneWord) {
            EXPECT_EQ(message.fromDisplayName, c.name);
        }
        if (c.encodedWords) {
            EXPECT_EQ(message.fromEncodedWords, c.name);
        }
        size_t words = 0;
        for (const std::string& line : message.HeaderLines()) {
            // All header lines are searched, but the subject and addresses from ClientFor are
            // plain ASCII, so the words found belong to the sender name.
            for (std::sregex_iterator it(line.begin(), line.end(), word), end; it != end; ++it) {
                EXPECT_LE(it->length(), 75);
                EXPECT_LE(line.size(), 76u) << line;
                // Bare: never inside a quoted-string.
                EXPECT_EQ(line.find('"'), std::string::npos) << line;
                ++words;
            }
        }
        // Together the two checks tell three cases apart: no encoded word, exactly one, or
        // several. A name split without need fails just as one left unencoded does.
        EXPECT_EQ(words > 0, c.encodedWords);
        EXPECT_EQ(words > 1, !c.oneWord);
    }
}

}  // namespace
