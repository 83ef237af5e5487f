// SPDX-License-Identifier: MIT
// The message composer without a socket: its envelope lines and the data
// stream it writes, as a table of inputs and the bytes they give.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "smtp/ECSmtp.h"
#include "smtp/MessageComposer.h"
#include "support/RaisedErrors.h"

namespace {

using zqtest::RaisedBy;

// Collects the data stream in a string; Room hands out a scratch block.
class StringSink final : public MessageDataSink {
public:
    void Append(const char* text, size_t length) override { Bytes.append(text, length); }
    char* Room(size_t bytes) override {
        Scratch.assign(bytes < 4096 ? 4096 : bytes, '\0');
        return &Scratch[0];
    }
    char* RoomEnd() const override { return const_cast<char*>(Scratch.data()) + Scratch.size(); }
    void FilledTo(const char* end, const char*) override {
        Bytes.append(Scratch.data(), static_cast<size_t>(end - Scratch.data()));
    }
    std::string Bytes;

private:
    std::string Scratch;
};

struct BodyCase {
    const char* what;
    std::function<void(MessageComposer&)> fill;
    BodyEncoding encoding;
    std::string bytes;
};

class ComposerBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ComposerBody, WritesTheDataForm) {
    MessageComposer message;
    GetParam().fill(message);
    StringSink sink;
    message.WriteBody(GetParam().encoding, sink);
    EXPECT_EQ(sink.Bytes, GetParam().bytes);
}

const std::u16string kWide = u"Gr\u00fc\u00dfe\n.dot\r\nend";

INSTANTIATE_TEST_SUITE_P(
    Composer, ComposerBody,
    ::testing::Values(
        BodyCase{"NoEntryIsOneBlankLine", [](MessageComposer&) {}, BODY_7BIT, " \r\n"},
        BodyCase{"LineBreaksBecomeCrLf", [](MessageComposer& m) { m.AddBodyLine("a\nb\rc\r\nd"); },
                 BODY_7BIT, "a\r\nb\r\nc\r\nd\r\n"},
        BodyCase{"LeadingPeriodsAreDoubled",
                 [](MessageComposer& m) { m.AddBodyLine(".\n..x\nmid.dle"); }, BODY_7BIT,
                 "..\r\n...x\r\nmid.dle\r\n"},
        // The last entry ends the body with its own line break when it has one.
        BodyCase{"TheLastLineBreakIsTheEntrys",
                 [](MessageComposer& m) {
                     m.AddBodyLine("one\n");
                     m.AddBodyLine("two\n");
                 },
                 BODY_7BIT, "one\r\n\r\ntwo\r\n"},
        BodyCase{"EachEntryEndsWithCrLf",
                 [](MessageComposer& m) {
                     m.AddBodyLine("one");
                     m.AddBodyLine("two");
                 },
                 BODY_7BIT, "one\r\ntwo\r\n"},
        BodyCase{"WideEntryAsUtf8", [](MessageComposer& m) { m.AddBodyLine(kWide.c_str()); },
                 BODY_8BIT,
                 "Gr\xC3\xBC\xC3\x9F"
                 "e\r\n..dot\r\nend\r\n"},
        BodyCase{"WideEntryQuotedPrintable",
                 [](MessageComposer& m) { m.AddBodyLine(kWide.c_str()); }, BODY_QUOTED_PRINTABLE,
                 "Gr=C3=BC=C3=9Fe\r\n..dot\r\nend\r\n"},
        BodyCase{"Utf8EntryQuotedPrintable",
                 [](MessageComposer& m) { m.AddBodyLine("caf\xC3\xA9 = 1"); },
                 BODY_QUOTED_PRINTABLE, "caf=C3=A9 =3D 1\r\n"}),
    [](const auto& row) { return std::string(row.param.what); });

TEST(Composer, ANulInATextThatIsNotEncodedIsRefused) {
    MessageComposer message;
    message.AddBodyLine(std::string("a\0b", 3));
    StringSink sink;
    EXPECT_EQ(RaisedBy([&] { message.WriteBody(BODY_7BIT, sink); }).ErrorId(), ERR_DATA_BLOCK);
}

struct EnvelopeCase {
    const char* what;
    const char* from;
    const char* to;
    const char* body;
    MessageServerTraits server;
    BodyEncoding encoding;
    const char* mailFrom;
};

class ComposerEnvelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(ComposerEnvelope, ChoosesTheEncodingAndDeclaresIt) {
    const EnvelopeCase& c = GetParam();
    MessageComposer message;
    message.SetFromAddress(c.from);
    message.PushTo(c.to);
    message.AddBodyLine(c.body);
    EXPECT_EQ(message.ChooseBodyEncoding(c.server), c.encoding);
    EXPECT_EQ(message.MailFromLine(c.encoding), c.mailFrom);
    EXPECT_EQ(MessageComposer::RcptToLine(message.GetToList().front()),
              std::string("RCPT TO:<") + c.to + ">\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Composer, ComposerEnvelope,
    ::testing::Values(
        EnvelopeCase{
            "Ascii", "a@x.test", "b@x.test", "hello", {}, BODY_7BIT, "MAIL FROM:<a@x.test>\r\n"},
        EnvelopeCase{"EightBitTo8BitMime",
                     "a@x.test",
                     "b@x.test",
                     "caf\xC3\xA9",
                     {true, false},
                     BODY_8BIT,
                     "MAIL FROM:<a@x.test> BODY=8BITMIME\r\n"},
        EnvelopeCase{"EightBitWithout8BitMime",
                     "a@x.test",
                     "b@x.test",
                     "caf\xC3\xA9",
                     {},
                     BODY_QUOTED_PRINTABLE,
                     "MAIL FROM:<a@x.test>\r\n"},
        EnvelopeCase{"Utf8Address",
                     "a@x.test",
                     "j\xC3\xB6rg@x.test",
                     "hi",
                     {true, true},
                     BODY_7BIT,
                     "MAIL FROM:<a@x.test> SMTPUTF8\r\n"}),
    [](const auto& row) { return std::string(row.param.what); });

TEST(Composer, RefusesAddressesThatWouldChangeACommand) {
    MessageComposer unsafeSender;
    unsafeSender.SetFromAddress("a@x.test>\r\nRSET");
    unsafeSender.PushTo("b@x.test");
    EXPECT_EQ(RaisedBy([&] { unsafeSender.RefuseUnsafeAddresses(); }).ErrorId(), ERR_NO_SENDER);
    MessageComposer unsafeRecipient;
    unsafeRecipient.SetFromAddress("a@x.test");
    unsafeRecipient.PushCc("b@x.test> NOTIFY=NEVER");
    EXPECT_EQ(RaisedBy([&] { unsafeRecipient.RefuseUnsafeAddresses(); }).ErrorId(),
              ERR_NO_RECIPIENT_ADDRESS);
    MessageComposer international;
    international.SetFromAddress("a@x.test");
    international.PushTo("j\xC3\xB6rg@x.test");
    EXPECT_EQ(RaisedBy([&] { international.RefuseAddressesTheServerCannotTake({}); }).ErrorId(),
              ERR_NO_RECIPIENT_ADDRESS);
    EXPECT_EQ(RaisedBy([&] {
                  international.RefuseAddressesTheServerCannotTake({false, true});
              }).ErrorId(),
              ERR_NONE);
}

}  // namespace
