// SPDX-License-Identifier: MIT
// The mail transaction against the scripted fake server: the exact bytes of
// envelope, header and body, rejected steps, unsafe addresses, and two
// messages on one connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "smtp/CSmtp.h"
#include "smtp/FailingWallClock.h"
#include "support/FakeSmtpServer.h"
#include "support/RaisedErrors.h"
#include "support/SmtpScripts.h"
#include "support/TestNames.h"
#include "support/TestSystem.h"
#include "unicode/Unicode.h"

namespace {

using zqtest::AcceptData;
using zqtest::FailingWallClock;
using zqtest::FakeSmtpServer;
using zqtest::Greet;
using zqtest::QuitAndClose;
using zqtest::RaisedBy;
using zqtest::Transaction;

// Counts overlapping occurrences too, since each search restarts one character after the last
// match and not after its end. The tests use it for protocol markers such as "MAIL FROM:", where
// the exact number tells how many transactions took place.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Gives the client a server, a sender and exactly one recipient. Tests that script the server with
// Transaction(..., 1) rely on that single recipient; each further PushTo or PushCc needs one more
// RCPT TO in the script.
void Fill(CSmtp& smtp, const FakeSmtpServer& server) {
    smtp.SetServer("127.0.0.1", server.Port(), true);
    smtp.SetFromAddress("backup@example.org");
    smtp.PushTo("admin@example.org");
}

// What the client sent after the server's 354: header, body, end of data.
std::string DataOf(const std::string& transcript) {
    // Takes the first DATA command, so with two messages on one connection the result runs on
    // through the second envelope. The 6 skips "DATA" and its CR LF. Without a DATA command the
    // result is empty.
    const size_t data = transcript.find("DATA\r\n");
    return data == std::string::npos ? std::string() : transcript.substr(data + 6);
}

// Cuts at the first blank line, which ends the header. What follows is returned up to the end of
// the transcript, so expected strings built for it must also hold the end-of-data marker and the
// QUIT line.
std::string BodyOf(const std::string& transcript) {
    const std::string data = DataOf(transcript);
    const size_t end = data.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : data.substr(end + 4);
}

TEST(TransferTest, EnvelopeToThenCcEachAnsweredBeforeTheNext) {
    FakeSmtpServer server;
    Greet(server)
        .ExpectLine("MAIL FROM:<backup@example.org>")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<admin@example.org>")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<ops@example.org>")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<copy@example.org>")
        .Send("250 ok\r\n");
    AcceptData(server);
    QuitAndClose(server);
    server.Start();
    {
        CSmtp smtp;
        Fill(smtp, server);
        smtp.PushTo("ops@example.org", "Ops");
        smtp.PushCc("copy@example.org", "Copy");
        smtp.AddBodyLine("hello");
        smtp.SendMail();
        EXPECT_TRUE(smtp.SessionState().IsEhloDone());  // the connection stays open until the end
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::string data = DataOf(server.Transcript());
    EXPECT_EQ(data.compare(0, 6, "Date: "), 0);
    EXPECT_NE(data.find("\r\nContent-type: text/plain; charset=\"UTF-8\"\r\n\r\nhello\r\n.\r\n"
                        "QUIT\r\n"),
              std::string::npos)
        << data;
}

TEST(TransferTest, BodyLinesInDataForm) {
    FakeSmtpServer server;
    Transaction(Greet(server), 1);
    QuitAndClose(server);
    server.Start();
    // The longest line SMTP carries (998 octets before its period is doubled),
    // and an entry of many lines, larger than SendBuf.
    const std::string longestLine = "." + std::string(997, 'x');
    std::string largeEntry;
    std::string largeEntryOnTheWire;
    for (int i = 0; i < 200; ++i) {
        const std::string line = "." + std::to_string(i) + std::string(100, 'y');
        largeEntry += line + "\n";
        largeEntryOnTheWire += "." + line + "\r\n";
    }
    ASSERT_GT(largeEntry.size(), kSmtpBufferSize);
    {
        CSmtp smtp;
        Fill(smtp, server);
        for (const char* line :
             {"plain", ".leading period", ".", "lone\nLF", "lone\rCR", "CR LF\r\n.period after it",
              "LF then CR\n\r.", "ends in a break\r\n", ""}) {
            smtp.AddBodyLine(line);
        }
        smtp.AddBodyLine(longestLine);
        smtp.AddBodyLine(largeEntry);
        EXPECT_FALSE(smtp.Message().BodyNeedsQuotedPrintable());
        smtp.SendMail();
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(DataOf(server.Transcript()).find("Content-Transfer-Encoding"), std::string::npos);
    EXPECT_EQ(BodyOf(server.Transcript()),
              "plain\r\n"
              "..leading period\r\n"
              "..\r\n"
              "lone\r\nLF\r\n"
              "lone\r\nCR\r\n"
              "CR LF\r\n..period after it\r\n"
              "LF then CR\r\n\r\n..\r\n"
              "ends in a break\r\n\r\n"
              "\r\n" +
                  ("." + longestLine) + "\r\n" + largeEntryOnTheWire + ".\r\nQUIT\r\n");
}

// One line over 998 octets sends the whole body quoted-printable: short
// encoded lines, soft breaks, each entry ending in a hard break, and the
// periods that begin encoded lines doubled.
TEST(TransferTest, LineOver998OctetsSendsTheBodyQuotedPrintable) {
    FakeSmtpServer server;
    Transaction(Greet(server), 1);
    QuitAndClose(server);
    server.Start();
    const std::string longLine = "." + std::string(25000, 'x');  // 25001 = 333 * 75 + 26
    {
        CSmtp smtp;
        Fill(smtp, server);
        smtp.AddBodyLine(".short = line \nsecond");
        smtp.AddBodyLine(longLine);
        EXPECT_TRUE(smtp.Message().BodyNeedsQuotedPrintable());
        smtp.SendMail();
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::string data = DataOf(server.Transcript());
    EXPECT_NE(data.find("\r\nContent-type: text/plain; charset=\"UTF-8\"\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n\r\n"),
              std::string::npos)
        << data.substr(0, 400);
    std::string encodedLong = "." + std::string(75, 'x').replace(0, 1, ".") + "=\r\n";
    for (int i = 1; i < 333; ++i) {
        encodedLong += std::string(75, 'x') + "=\r\n";
    }
    encodedLong += std::string(26, 'x') + "\r\n";
    EXPECT_EQ(BodyOf(server.Transcript()),
              "..short =3D line=20\r\nsecond\r\n" + encodedLong + ".\r\nQUIT\r\n");
}

// A UTF-16 entry, converted piece by piece as it is sent, puts the same bytes
// on the wire as the same text converted whole beforehand: line breaks,
// surrogate pairs and lone surrogates on the edge of a piece, leading periods
// after it, and the line length counted in UTF-8 octets for the choice of
// quoted-printable.
struct WideBodyCase {
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // letters and digits.
    const char* name;
    std::u16string body;
    // What BodyNeedsQuotedPrintable must answer, for the UTF-16 entry and for its UTF-8 form
    // alike.
    bool quotedPrintable;
};

class WideBody : public ::testing::TestWithParam<WideBodyCase> {
protected:
    // The body part of the transcript of one mail with `add` as its body.
    template <typename Add>
    static std::string SendAndTakeBody(Add add, bool expectQuotedPrintable) {
        FakeSmtpServer server;
        Transaction(Greet(server), 1);
        QuitAndClose(server);
        server.Start();
        {
            CSmtp smtp;
            Fill(smtp, server);
            add(smtp);
            EXPECT_EQ(smtp.Message().BodyNeedsQuotedPrintable(), expectQuotedPrintable);
            smtp.SendMail();
        }
        EXPECT_TRUE(server.WaitDone());
        EXPECT_TRUE(server.Errors().empty());
        return BodyOf(server.Transcript());
    }
};

// Sends the same text twice, once converted beforehand and once handed over as UTF-16, and
// compares the wire bytes. The table therefore needs no expected output, but an error common to
// both paths would not show here; the tests with literal bytes cover that side.
TEST_P(WideBody, GoesOutAsItsWholeUtf8Would) {
    const WideBodyCase& c = GetParam();
    const std::string utf8 = unicode::Utf16ToUtf8(c.body);
    const std::string whole =
        SendAndTakeBody([&](CSmtp& smtp) { smtp.AddBodyLine(utf8); }, c.quotedPrintable);
    // Passed as a pointer, so the entry ends at its first zero unit. A body added to the table
    // must not contain one, or the two sides would differ in length.
    const std::string streamed =
        SendAndTakeBody([&](CSmtp& smtp) { smtp.AddBodyLine(c.body.c_str()); }, c.quotedPrintable);
    // Prints just the two sizes on failure. EXPECT_EQ would print both bodies, and some of these
    // have several hundred thousand bytes.
    EXPECT_TRUE(streamed == whole)
        << "streamed " << streamed.size() << " bytes, whole " << whole.size();
    // BodyOf returns an empty string when it finds no DATA or no end of header, and two such
    // failures would compare equal. Even the empty entry leaves the marker and QUIT in a good
    // result.
    EXPECT_FALSE(whole.empty());
}

// Entries are converted 4096 units at a time: short lines up to the last
// unit of the first piece.
std::u16string PieceFill() {
    // 65 lines of 61 letters and a CR LF make 65 * 63 = 4095 units. The unit appended next is thus
    // the 4096th, the last of the first piece, and the one after it opens the second piece. A pair
    // added here is split between the two.
    std::u16string fill;
    for (int i = 0; i < 65; ++i) fill += std::u16string(61, u'a') + u"\r\n";
    return fill;  // 4095 units
}
const std::u16string kPieceFill = PieceFill();

// Text of every kind in short pieces, over several data buffers' worth, so
// that each kind stands on the edge of a buffer somewhere: periods at line
// starts, every line break, pairs, lone halves, two- and three-octet units.
std::u16string MixedText() {
    // A high half followed by the low half from this list joins into a valid pair, so the text
    // holds real pairs made of two pieces as well as lone halves.
    const std::u16string pieces[] = {u".",
                                     u"a",
                                     u"\u00e9",
                                     u"\U0001F600",
                                     u"\r\n",
                                     u"\r",
                                     u"\n",
                                     std::u16string(1, u'\xD800'),
                                     u"\u20ac",
                                     u"..",
                                     u"bcdefghijklmnopqrstuvwxyz0123456789",
                                     std::u16string(1, u'\xDC00')};
    std::u16string text;
    // A fixed seed gives the same text on every run, so a failure can be repeated. The product
    // wraps at 32 bits, which is defined for unsigned types.
    uint32_t seed = 1;
    while (text.size() < 300000) {
        seed = seed * 1103515245u + 12345u;
        // Uses the upper bits, since the low bits of such a generator repeat after short periods.
        // The first step gives 1103527590, shifted 16838, and 16838 % 12 = 2 picks the e with
        // acute accent.
        text += pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
    }
    return text;
}

// Long ASCII lines (within the limit) whose runs the data buffer's end cuts.
std::u16string LongAsciiLines() {
    std::u16string text;
    for (int i = 0; i < 300; ++i) {
        // The changing lengths move the buffer's end to a different place in each line. The
        // longest line is 1 + 996 = 997 octets, still under the limit, so the body stays plain.
        text += (i % 3 == 0 ? u"." : u"") + std::u16string(990 + i % 7, u'y') + u"\r\n";
    }
    return text;
}

// The limit cases count octets: 500 two-octet units make 1000 and are encoded, 499 make 998 and
// stay plain; 333 three-octet units make 999 and are encoded, 332 make 996 and stay plain. The
// short lines beside them show that the count starts anew at a CR, an LF or both.
INSTANTIATE_TEST_SUITE_P(
    Entries, WideBody,
    ::testing::Values(
        WideBodyCase{"CrLfAcrossThePieceEdge", kPieceFill + u"\r\n.b\u00e9\rc\n.", false},
        WideBodyCase{"SurrogatePairOnThePieceEdge", kPieceFill + u"\U0001F600\r\n.x", false},
        WideBodyCase{"LoneHighSurrogateOnThePieceEdge",
                     kPieceFill + std::u16string{char16_t(0xD800), u'x', u'\n', u'.'}, false},
        WideBodyCase{"OctetsNotUnitsDecideTheEncoding", std::u16string(500, u'\u00e9'), true},
        WideBodyCase{"NineNinetyEightOctetsStayPlain",
                     u"a\r\n" + std::u16string(499, u'\u00e9') + u"\nb", false},
        WideBodyCase{"ThreeOctetUnitsOverTheLimit", u"a\r" + std::u16string(333, u'\u20ac'), true},
        WideBodyCase{"ThreeOctetUnitsWithinIt", std::u16string(332, u'\u20ac') + u"\r\n", false},
        WideBodyCase{"PairsCountFourOctets",
                     [] {
                         std::u16string pairs;
                         // 250 pairs are 500 units but 1000 octets, so a count by units would
                         // wrongly leave this line plain.
                         for (int i = 0; i < 250; ++i) pairs += u"\U0001F600";
                         return pairs;
                     }(),
                     true},
        WideBodyCase{"LongLineQuotedPrintable",
                     u"." + std::u16string(9000, u'y') + u"\r\n.z" + kPieceFill + u"= \r\n", true},
        WideBodyCase{"MixedTextOverSeveralDataBuffers", MixedText(), false},
        WideBodyCase{"LongAsciiLinesOverSeveralDataBuffers", LongAsciiLines(), false},
        WideBodyCase{"PeriodsWithinLinesOnTheDataBufferEdge",
                     [] {
                         std::u16string lines;
                         // No line starts with a period, so none may be doubled, even where a
                         // period happens to be the first byte after a buffer's end.
                         for (int i = 0; i < 20000; ++i) lines += u"a.........\r\n";
                         return lines;
                     }(),
                     false},
        WideBodyCase{"Empty", u"", false}),
    [](const ::testing::TestParamInfo<WideBodyCase>& p) { return p.param.name; });

TEST(TransferTest, AUtf16EntryReadsBackAsUtf8) {
    CSmtp smtp;
    const std::u16string text = u"caf\u00e9\r\n\U0001F600";
    smtp.AddBodyLine(text.c_str());
    smtp.AddBodyLine(static_cast<const char16_t*>(nullptr));
    ASSERT_EQ(smtp.Message().BodyLineCount(), 2u);
    EXPECT_EQ(smtp.Message().BodyLineAt(0), "caf\xc3\xa9\r\n\xf0\x9f\x98\x80");
    EXPECT_EQ(smtp.Message().BodyLineAt(1), "");
}

// The body's encoding follows from its octets, its lines and the server's
// EHLO reply; MAIL FROM and the header declare it, and the body goes as
// declared.
struct EncodingCase {
    const char* name;
    // Decides which EHLO reply the server gives, and is also the answer expected from
    // ServerOffers8BitMime.
    bool offers8BitMime;
    std::string body;  // UTF-8; empty: `wideBody` instead
    std::u16string wideBody;
    std::string mailFrom;  // the MAIL FROM line, without CR LF
    std::string declared;  // the Content-Transfer-Encoding line with CR LF, or ""
    std::string wireBody;  // the body as sent, before the end-of-data marker
};

class BodyEncodingChoice : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(BodyEncodingChoice, IsDeclaredInMailFromAndHeader) {
    const EncodingCase& c = GetParam();
    FakeSmtpServer server;
    Greet(server, c.offers8BitMime ? "250-fake\r\n250-8BITMIME\r\n250 SIZE 1000000\r\n"
                                   : "250-fake\r\n250 SIZE 1000000\r\n")
        .ExpectLine(c.mailFrom)
        .Send("250 ok\r\n")
        .ExpectPrefix("RCPT TO:")
        .Send("250 ok\r\n");
    AcceptData(server);
    QuitAndClose(server);
    server.Start();
    {
        CSmtp smtp;
        Fill(smtp, server);
        if (c.body.empty()) {
            smtp.AddBodyLine(c.wideBody.c_str());
        } else {
            smtp.AddBodyLine(c.body);
        }
        smtp.SendMail();
        EXPECT_EQ(smtp.SessionState().Capabilities().Traits.Offers8BitMime, c.offers8BitMime);
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::string data = DataOf(server.Transcript());
    EXPECT_NE(data.find("Content-type: text/plain; charset=\"UTF-8\"\r\n" + c.declared + "\r\n"),
              std::string::npos)
        << data.substr(0, 600);
    EXPECT_EQ(BodyOf(server.Transcript()), c.wireBody + ".\r\nQUIT\r\n");
}

// 999 octets, one more than a line may have.
const std::string kLongLine(999, 'x');
const std::string kLongLineEncoded = [] {
    std::string encoded;
    // 13 * 75 = 975 characters in lines with soft breaks, and the remaining 24 make 999. The final
    // CR LF is left to the table row.
    for (int i = 0; i < 13; ++i) encoded += std::string(75, 'x') + "=\r\n";
    return encoded + std::string(24, 'x');
}();

// Plain ASCII never asks for 8BITMIME, even when it is offered. A line over the limit outweighs
// the offer: the body goes quoted-printable and MAIL FROM has no BODY parameter, because the
// encoded text is pure ASCII.
INSTANTIATE_TEST_SUITE_P(
    TransferTest, BodyEncodingChoice,
    ::testing::Values(
        EncodingCase{"CjkTo8BitMimeGoesAsItIs", true, "\xE5\xA4\x87\xE4\xBB\xBD\n.\xE5\xAE\x8C",
                     u"", "MAIL FROM:<backup@example.org> BODY=8BITMIME",
                     "Content-Transfer-Encoding: 8bit\r\n",
                     "\xE5\xA4\x87\xE4\xBB\xBD\r\n..\xE5\xAE\x8C\r\n"},
        EncodingCase{"Utf16CjkTo8BitMimeGoesAsItIs", true, "", u"\u5907\u4efd ok",
                     "MAIL FROM:<backup@example.org> BODY=8BITMIME",
                     "Content-Transfer-Encoding: 8bit\r\n", "\xE5\xA4\x87\xE4\xBB\xBD ok\r\n"},
        EncodingCase{"CjkWithout8BitMimeGoesQuotedPrintable", false, "\xE5\xA4\x87 = ok\n.", u"",
                     "MAIL FROM:<backup@example.org>",
                     "Content-Transfer-Encoding: quoted-printable\r\n",
                     "=E5=A4=87 =3D ok\r\n..\r\n"},
        EncodingCase{"Utf16CjkWithout8BitMimeGoesQuotedPrintable", false, "", u"\u5907",
                     "MAIL FROM:<backup@example.org>",
                     "Content-Transfer-Encoding: quoted-printable\r\n", "=E5=A4=87\r\n"},
        EncodingCase{"AsciiTo8BitMimeKeepsTodaysBytes", true, "plain = ASCII\n.", u"",
                     "MAIL FROM:<backup@example.org>", "", "plain = ASCII\r\n..\r\n"},
        EncodingCase{"Utf16AsciiTo8BitMimeKeepsTodaysBytes", true, "", u"plain",
                     "MAIL FROM:<backup@example.org>", "", "plain\r\n"},
        EncodingCase{"LongLineStaysQuotedPrintableWith8BitMime", true, "\xC3\xA9\n" + kLongLine,
                     u"", "MAIL FROM:<backup@example.org>",
                     "Content-Transfer-Encoding: quoted-printable\r\n",
                     "=C3=A9\r\n" + kLongLineEncoded + "\r\n"}),
    [](const ::testing::TestParamInfo<EncodingCase>& p) { return p.param.name; });

TEST(TransferTest, EmptyBodyIsOneBlankLine) {
    FakeSmtpServer server;
    Transaction(Greet(server), 1);
    QuitAndClose(server);
    server.Start();
    {
        CSmtp smtp;
        Fill(smtp, server);
        smtp.SendMail();
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(BodyOf(server.Transcript()), " \r\n.\r\nQUIT\r\n");
}

TEST(TransferTest, HeaderLongerThanSendBufArrivesWhole) {
    constexpr size_t kCc = 400;
    FakeSmtpServer server;
    Transaction(Greet(server), 1 + kCc);
    QuitAndClose(server);
    server.Start();
    std::string built;
    {
        CSmtp smtp;
        Fill(smtp, server);
        for (size_t i = 0; i < kCc; ++i) {
            smtp.PushCc(("recipient" + std::to_string(i) + "@example.org").c_str(), "Name ");
        }
        smtp.AddBodyLine("body");
        smtp.SendMail();
        built = smtp.Message().BuildHeader();
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    ASSERT_GT(built.size(), kSmtpBufferSize);
    const std::string data = DataOf(server.Transcript());
    const std::string header = data.substr(0, data.find("\r\n\r\n") + 4);
    // Everything after the Date and Message-ID lines is what BuildHeader
    // gives, byte for byte.
    auto afterMessageId = [](const std::string& text) {
        return text.substr(text.find("\r\n", text.find("\r\nMessage-ID: ") + 2));
    };
    EXPECT_EQ(afterMessageId(header), afterMessageId(built));
}

// After the 354 every byte is message data: a transmission broken off there
// is followed by no QUIT, which the server would take as more of the message.
TEST(TransferTest, DataBrokenOffIsFollowedByNoQuit) {
    FakeSmtpServer server;
    Greet(server)
        .ExpectPrefix("MAIL FROM:")
        .Send("250 ok\r\n")
        .ExpectPrefix("RCPT TO:")
        .Send("250 ok\r\n")
        .ExpectLine("DATA")
        .Send("354 go ahead\r\n")
        .StaySilent(20000);
    server.Start();
    CSmtp smtp;
    Fill(smtp, server);
    smtp.AddBodyLine(std::string("a NUL \0 cannot be sent", 23));
    EXPECT_EQ(RaisedBy([&] { smtp.SendMail(); }).ErrorId(), ERR_DATA_BLOCK);
    EXPECT_FALSE(smtp.Channel().IsConnectionSound());
    EXPECT_EQ(smtp.Channel().GetSocket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(DataOf(server.Transcript()), "");
}

TEST(TransferTest, SecondRecipientRejectedSendsNoData) {
    FakeSmtpServer server;
    Greet(server)
        .ExpectPrefix("MAIL FROM:")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<admin@example.org>")
        .Send("250 ok\r\n")
        .ExpectLine("RCPT TO:<nobody@example.org>")
        .Send("550 5.1.1 no such user\r\n");
    QuitAndClose(server);
    server.Start();
    CSmtp smtp;
    Fill(smtp, server);
    smtp.PushCc("nobody@example.org");
    smtp.PushCc("never@example.org");
    const ECSmtp error = RaisedBy([&] { smtp.SendMail(); });
    EXPECT_EQ(error.ErrorId(), ERR_REPLY_RCPT_TO);
    EXPECT_EQ(smtp.Channel().GetSocket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(server.Transcript().find("DATA"), std::string::npos);
}

TEST(TransferTest, HeaderThatCannotBeBuiltSendsNoData) {
    if (!zqtest::sys::WallClockCanFail()) {
        GTEST_SKIP() << "this system's clock cannot be made to fail";
    }
    FakeSmtpServer server;
    // After the envelope the guard's QUIT comes as a command: no DATA went out,
    // so it is not taken for message data.
    Greet(server)
        .ExpectPrefix("MAIL FROM:")
        .Send("250 ok\r\n")
        .ExpectPrefix("RCPT TO:")
        .Send("250 ok\r\n");
    QuitAndClose(server);
    server.Start();
    CSmtp smtp;
    Fill(smtp, server);
    smtp.AddBodyLine("hello");
    {
        const FailingWallClock brokenClock;
        ASSERT_EQ(RaisedBy([&] { smtp.Message().BuildHeader(); }).ErrorId(), ERR_TIME);
        EXPECT_EQ(RaisedBy([&] { smtp.SendMail(); }).ErrorId(), ERR_TIME);
    }
    EXPECT_EQ(smtp.Channel().GetSocket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(server.Transcript().find("DATA"), std::string::npos) << server.Transcript();
}

// A refused DATA leaves the server waiting for commands, so the client still says QUIT, unlike
// after a 354. The server's code must reach the caller in the error's text.
TEST(TransferTest, DataAnswered451) {
    FakeSmtpServer server;
    Greet(server)
        .ExpectPrefix("MAIL FROM:")
        .Send("250 ok\r\n")
        .ExpectPrefix("RCPT TO:")
        .Send("250 ok\r\n")
        .ExpectLine("DATA")
        .Send("451 4.3.0 try again later\r\n");
    QuitAndClose(server);
    server.Start();
    CSmtp smtp;
    Fill(smtp, server);
    const ECSmtp error = RaisedBy([&] { smtp.SendMail(); });
    EXPECT_EQ(error.ErrorId(), ERR_REPLY_DATA);
    EXPECT_NE(error.AdditionalInfo().find("reply_code = 451"), std::string::npos);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

TEST(TransferTest, RefusedEndOfDataQuotesTheMarkerNotTheMessage) {
    FakeSmtpServer server;
    Greet(server)
        .ExpectPrefix("MAIL FROM:")
        .Send("250 ok\r\n")
        .ExpectPrefix("RCPT TO:")
        .Send("250 ok\r\n")
        .ExpectLine("DATA")
        .Send("354 go ahead\r\n")
        .ReadUntil("\r\n.\r\n")
        .Send("554 5.7.1 refused\r\n");
    QuitAndClose(server);
    server.Start();
    CSmtp smtp;
    Fill(smtp, server);
    smtp.SetSubjectText("Private subject");
    smtp.AddBodyLine("secret body text");
    const ECSmtp error = RaisedBy([&] { smtp.SendMail(); });
    EXPECT_EQ(error.ErrorId(), ERR_MESSAGE_BODY);
    // The host's log gets the line that was sent, never the mail's content.
    EXPECT_NE(error.AdditionalInfo().find("SendBuf = .\r\n"), std::string::npos)
        << error.AdditionalInfo();
    EXPECT_EQ(error.AdditionalInfo().find("Private subject"), std::string::npos);
    EXPECT_EQ(error.AdditionalInfo().find("secret body text"), std::string::npos);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// A server whose reply lines end in a bare LF delivers: every reply ends at
// its LF, the multi-line EHLO reply's keywords included (it offers 8BITMIME,
// so the 8-bit body goes as it is).
TEST(TransferTest, ServerAnsweringInBareLfDelivers) {
    FakeSmtpServer server;
    server.Send("220 fake ESMTP\n")
        .ExpectPrefix("EHLO ")
        .Send("250-fake\n250-8BITMIME\n250 SIZE 1000000\n")
        .ExpectLine("MAIL FROM:<backup@example.org> BODY=8BITMIME")
        .Send("250 ok\n")
        .ExpectLine("RCPT TO:<admin@example.org>")
        .Send("250 ok\n")
        .ExpectLine("DATA")
        .Send("354 go ahead\n")
        .ReadUntil("\r\n.\r\n")
        .Send("250 queued\n")
        .ExpectLine("QUIT")
        .Send("221 bye\n")
        .Drain();
    server.Start();
    {
        CSmtp smtp;
        Fill(smtp, server);
        smtp.AddBodyLine("caf\xC3\xA9");
        smtp.SendMail();
        EXPECT_TRUE(smtp.SessionState().Capabilities().Traits.Offers8BitMime);
        EXPECT_STREQ(smtp.Channel().RecvBufText(), "250 queued\n");
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(BodyOf(server.Transcript()), "caf\xC3\xA9\r\n.\r\nQUIT\r\n");
}

TEST(TransferTest, TwoMessagesOnOneConnection) {
    FakeSmtpServer server;
    // Transaction returns the server, so the inner call scripts the first message and the outer
    // one the second, both after a single greeting.
    Transaction(Transaction(Greet(server), 1), 1);
    QuitAndClose(server);
    server.Start();
    {
        CSmtp smtp;
        Fill(smtp, server);
        smtp.AddBodyLine("the same message twice");
        smtp.SendMail();
        // The second call uses the open connection and the same recipients and body, which
        // SendMail does not clear. The counts below check this: one EHLO and one QUIT around two
        // envelopes.
        smtp.SendMail();
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const std::string transcript = server.Transcript();
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(Count(transcript, "EHLO "), 1u);
    EXPECT_EQ(Count(transcript, "MAIL FROM:"), 2u);
    EXPECT_EQ(Count(transcript, "\r\n.\r\n"), 2u);
    EXPECT_EQ(Count(transcript, "QUIT"), 1u);
}

TEST(TransferTest, AddressTooLongForSendBufIsRefusedBeforeItIsSent) {
    FakeSmtpServer server;
    Greet(server);
    QuitAndClose(server);
    server.Start();
    CSmtp smtp;
    Fill(smtp, server);
    // 10300 + 12 = 10312 characters. The script has no MAIL FROM, so the client must connect, find
    // that the command does not fit and leave with QUIT, without sending a shortened address.
    smtp.SetFromAddress(std::string(10300, 'a') + "@example.org");
    EXPECT_EQ(RaisedBy([&] { smtp.SendMail(); }).ErrorId(), ERR_MESSAGE_TOO_BIG);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// ---- Addresses that would change a command ----------------------------------------

struct UnsafeCase {
    const char* from;
    const char* to;
    const char* cc;
    // Tells which address was refused: ERR_NO_SENDER for the sender, ERR_NO_RECIPIENT_ADDRESS for
    // To and Cc alike.
    int32_t error;
};

class UnsafeAddress : public ::testing::TestWithParam<UnsafeCase> {};

// The server has no script at all, because the addresses are checked before a connection is made;
// Connections() must stay 0.
TEST_P(UnsafeAddress, IsRefusedBeforeAnythingIsSent) {
    FakeSmtpServer server;
    server.SetReadTimeout(std::chrono::milliseconds(300));
    server.Start();
    CSmtp smtp;
    smtp.SetServer("127.0.0.1", server.Port(), true);
    smtp.SetFromAddress(GetParam().from);
    smtp.PushTo(GetParam().to);
    smtp.PushCc(GetParam().cc);
    const ECSmtp error = RaisedBy([&] { smtp.SendMail(); });
    EXPECT_EQ(error.ErrorId(), GetParam().error);
    // The same wording is expected for every row, including those whose only offence is an angle
    // bracket or a space.
    EXPECT_NE(error.AdditionalInfo().find("control character"), std::string::npos);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Connections(), 0);
}

// Each row spoils one address and leaves the other two valid, so the error code points to that
// one. Several rows share the same sender, which is why the test names carry an index.
INSTANTIATE_TEST_SUITE_P(
    TransferTest, UnsafeAddress,
    ::testing::Values(
        UnsafeCase{"backup@example.org> SIZE=1", "a@example.org", "c@example.org", ERR_NO_SENDER},
        UnsafeCase{"<backup@example.org", "a@example.org", "c@example.org", ERR_NO_SENDER},
        UnsafeCase{"backup@example.org", "a@example.org> NOTIFY=NEVER", "c@example.org",
                   ERR_NO_RECIPIENT_ADDRESS},
        UnsafeCase{"backup@example.org", "a@example.org", "c@exa\tmple.org",
                   ERR_NO_RECIPIENT_ADDRESS},
        UnsafeCase{"backup@example.org", "a@example.org", "c@example.org\x7F",
                   ERR_NO_RECIPIENT_ADDRESS},
        // CR and LF, which the setters drop from what they store, count as given.
        UnsafeCase{"backup@example.org\r\nRSET", "a@example.org", "c@example.org", ERR_NO_SENDER},
        UnsafeCase{"backup@example.org", "a@example.org\r\nDATA", "c@example.org",
                   ERR_NO_RECIPIENT_ADDRESS},
        UnsafeCase{"backup@example.org", "a@example.org", "c@exa\nmple.org",
                   ERR_NO_RECIPIENT_ADDRESS},
        UnsafeCase{"backup@example.org", "a@exa\rmple.org", "c@example.org",
                   ERR_NO_RECIPIENT_ADDRESS}),
    [](const auto& row) { return std::string(zqtest::IndexedName(row, row.param.from)); });

TEST(TransferTest, UnsafeAddressOnAnOpenConnectionEndsItWithoutATransaction) {
    FakeSmtpServer server;
    Transaction(Greet(server), 1);
    QuitAndClose(server);
    server.Start();
    CSmtp smtp;
    Fill(smtp, server);
    smtp.SendMail();
    smtp.PushCc("evil@example.org>\x01");
    EXPECT_EQ(RaisedBy([&] { smtp.SendMail(); }).ErrorId(), ERR_NO_RECIPIENT_ADDRESS);
    EXPECT_EQ(smtp.Channel().GetSocket(), platform::INVALID_SOCKET);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(Count(server.Transcript(), "MAIL FROM:"), 1u);
}

// ---- Addresses beyond ASCII (SMTPUTF8, RFC 6531) -----------------------------------

struct Utf8AddressCase {
    const char* what;
    bool offered;  // the EHLO reply offers SMTPUTF8
    const char* from;
    const char* cc;        // "" for none
    // Empty also shortens the script: the server then expects QUIT right after the greeting.
    const char* mailFrom;  // the MAIL FROM line; "" when nothing may be sent
    int32_t error;
    const char* refused;  // the address the additional text names
};

// Found by gtest through the struct's namespace, so it must stay in the same one. Without it gtest
// would print the raw bytes of the struct, pointers included, which change from run to run.
void PrintTo(const Utf8AddressCase& param, std::ostream* out) { *out << param.what; }

class Utf8Address : public ::testing::TestWithParam<Utf8AddressCase> {};

TEST_P(Utf8Address, CarriesSmtpUtf8OrIsRefusedBeforeMailFrom) {
    const Utf8AddressCase& param = GetParam();
    FakeSmtpServer server;
    Greet(server, param.offered ? "250-fake\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n"
                                : "250-fake\r\n250 8BITMIME\r\n");
    if (*param.mailFrom != '\0') {
        server.ExpectLine(param.mailFrom).Send("250 ok\r\n");
        // The To address is the same in all rows and is not ASCII, so every transaction of this
        // table needs SMTPUTF8, even with an ASCII sender.
        server.ExpectLine("RCPT TO:<j\xC3\xB6rg@example.test>").Send("250 ok\r\n");
        if (*param.cc != '\0')
            server.ExpectLine(std::string("RCPT TO:<") + param.cc + ">").Send("250 ok\r\n");
        AcceptData(server);
    }
    QuitAndClose(server);
    server.Start();
    CSmtp smtp;
    smtp.SetServer("127.0.0.1", server.Port(), true);
    smtp.SetFromAddress(param.from);
    smtp.PushTo("j\xC3\xB6rg@example.test");
    if (*param.cc != '\0') smtp.PushCc(param.cc);
    smtp.AddBodyLine("hello");
    // RaisedBy reports ERR_NONE when nothing is thrown, so the accepted and the refused rows share
    // one check.
    const ECSmtp error = RaisedBy([&] { smtp.SendMail(); });
    // The client lives until the end of the test, past WaitDone. After a successful mail its
    // connection is still open, and the server would go on waiting for QUIT.
    smtp.CloseConnection();
    EXPECT_EQ(error.ErrorId(), param.error);
    if (param.error != ERR_NONE) {
        // Compares the whole text, so the address must be named exactly as given, in UTF-8.
        EXPECT_EQ(error.AdditionalInfo(), std::string("address ") + param.refused +
                                              " needs SMTPUTF8, which the server does not offer");
        EXPECT_EQ(server.Transcript().find("MAIL FROM"), std::string::npos);
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

// In the last row both addresses need SMTPUTF8 and the error names the sender, so the sender is
// checked first. Where 8BITMIME is offered too, MAIL FROM has no BODY parameter, because the body
// "hello" is ASCII.
INSTANTIATE_TEST_SUITE_P(
    TransferTest, Utf8Address,
    ::testing::Values(Utf8AddressCase{"Offered", true, "backup@example.org", "",
                                      "MAIL FROM:<backup@example.org> SMTPUTF8", ERR_NONE, ""},
                      Utf8AddressCase{"OfferedSenderToo", true, "b\xC3\xBCro@example.org",
                                      "c@example.org",
                                      "MAIL FROM:<b\xC3\xBCro@example.org> SMTPUTF8", ERR_NONE, ""},
                      Utf8AddressCase{"RecipientNotOffered", false, "backup@example.org", "", "",
                                      ERR_NO_RECIPIENT_ADDRESS, "j\xC3\xB6rg@example.test"},
                      Utf8AddressCase{"SenderNotOffered", false, "b\xC3\xBCro@example.org", "", "",
                                      ERR_NO_SENDER, "b\xC3\xBCro@example.org"}),
    [](const ::testing::TestParamInfo<Utf8AddressCase>& test) {
        return std::string(test.param.what);
    });

// The extension is used only when an address needs it. ExpectLine compares the full line, so a
// stray SMTPUTF8 after the sender would be reported as a server error.
TEST(TransferTest, AsciiAddressesCarryNoSmtpUtf8EvenWhenOffered) {
    FakeSmtpServer server;
    Greet(server, "250-fake\r\n250 SMTPUTF8\r\n");
    server.ExpectLine("MAIL FROM:<backup@example.org>").Send("250 ok\r\n");
    server.ExpectLine("RCPT TO:<admin@example.org>").Send("250 ok\r\n");
    AcceptData(server);
    QuitAndClose(server);
    server.Start();
    CSmtp smtp;
    Fill(smtp, server);
    smtp.AddBodyLine("hello");
    EXPECT_EQ(RaisedBy([&] { smtp.SendMail(); }).ErrorId(), ERR_NONE);
    smtp.CloseConnection();
    ASSERT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
}

}  // namespace
