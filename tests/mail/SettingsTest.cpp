// SPDX-License-Identifier: MIT
// The mail service object's settings, reference counting and conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "com/InterfaceImpl.h"
#include "com/ModuleCount.h"
#include "mail/CEMail.h"
#include "mail/TextConversion.h"
#include "support/TestSystem.h"

namespace {

// Fills SmtpInfo records, hands them to a CEMail object and checks what the object kept. The
// record builder relies on a bounded copy into fixed UTF-16 fields, and tests then bend single
// fields or flags to reach one rule at a time. State carried from one record to the next matters
// here, since some settings are replaced by each accepted record and others stay. Further tests
// cover the text converters the object depends on, and the counting of references and live
// objects.
template <size_t Units>
void Put(char16_t (&field)[Units], const std::u16string& text) {
    // Strictly less, because the NUL needs a unit too: a field of 8 takes at most 7 units of text.
    // On failure the function returns before it writes anything.
    ASSERT_LT(text.size(), Units);
    std::memcpy(field, text.data(), text.size() * sizeof(char16_t));
    field[text.size()] = u'\0';
}

// Task name and sender are filled in whatever the flags say, so a test can tell "ignored by the
// flags" from "was empty anyway".
std::unique_ptr<SmtpInfo> Record(uint32_t flags, const std::u16string& task = u"Nightly",
                                 const std::u16string& sender = u"Backup Bot@example.com") {
    auto record = std::make_unique<SmtpInfo>();
    std::memset(record.get(), 0, sizeof(SmtpInfo));
    Put(record->server, u"smtp.example.com");
    record->port = 587;
    Put(record->login, u"user");
    Put(record->password, u"secret");
    record->flags = flags;
    Put(record->task_name, task);
    Put(record->sender, sender);
    return record;
}

class SettingsTest : public ::testing::Test {
protected:
    // With CP1252 in force, a text wrongly kept in the ANSI code page shows up: "é" would be the
    // byte E9 there but C3 A9 in UTF-8.
    void SetUp() override { zqtest::sys::SetEnvironment("ZQ_ANSI_CODEPAGE", "CP1252"); }
    void TearDown() override { zqtest::sys::SetEnvironment("ZQ_ANSI_CODEPAGE", nullptr); }
    CEMail mail;
};

TEST_F(SettingsTest, NewObjectHoldsNoSettings) {
    EXPECT_EQ(mail.Server(), "");
    EXPECT_EQ(mail.Port(), 0);
    EXPECT_EQ(mail.Login(), "");
    EXPECT_EQ(mail.Password(), "");
    EXPECT_EQ(mail.Ssl(), 0);
    EXPECT_EQ(mail.Sender(), "");
    EXPECT_EQ(mail.TaskName(), u"");
    EXPECT_EQ(mail.Callback(), nullptr);
    // A new object already counts one reference, held by whoever created it, so a single Release
    // is enough to end it.
    EXPECT_EQ(mail.ReferenceCount(), 1);
}

// Bit 1 turns SSL on and bit 2 offers the task name and sender, but bit 4 makes the object ignore
// them. So 3 (1 + 2) takes both texts, while 7 (1 + 2 + 4) still sets SSL and takes neither.
TEST_F(SettingsTest, FlagsDecideSslAndWhetherTaskNameAndSenderAreTaken) {
    struct Case {
        uint32_t flags;
        int32_t ssl;
        bool takesExtended;
    } cases[] = {{0, 0, false}, {1, 1, false}, {2, 0, true},
                 {3, 1, true},  {6, 0, false}, {7, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // A new object for each case, since a task name outlives later records and the one taken
        // with flags 3 would still be there for flags 6.
        CEMail fresh;
        // The temporary record is freed at the end of this statement, so the checks below also
        // show that the object holds copies, not pointers into the record.
        ASSERT_EQ(fresh.SetSmtpInfo(Record(c.flags).get()), ZQ_OK);
        EXPECT_EQ(fresh.Server(), "smtp.example.com");
        EXPECT_EQ(fresh.Port(), 587);
        EXPECT_EQ(fresh.Login(), "user");
        EXPECT_EQ(fresh.Password(), "secret");
        EXPECT_EQ(fresh.Ssl(), c.ssl);
        EXPECT_EQ(fresh.Sender(), c.takesExtended ? "Backup Bot@example.com" : "");
        EXPECT_EQ(fresh.TaskName(), c.takesExtended ? u"Nightly" : u"");
    }
}

// The two extended texts behave differently: a record without the flag empties the sender but
// leaves the task name alone.
TEST_F(SettingsTest, TaskNameSurvivesALaterRecordWithoutIt) {
    ASSERT_EQ(mail.SetSmtpInfo(Record(2, u"Weekly").get()), ZQ_OK);
    auto plain = Record(0, u"Ignored", u"ignored@example.com");
    Put(plain->server, u"other.example.com");
    ASSERT_EQ(mail.SetSmtpInfo(plain.get()), ZQ_OK);
    EXPECT_EQ(mail.Server(), "other.example.com");
    EXPECT_EQ(mail.Sender(), "");
    EXPECT_EQ(mail.TaskName(), u"Weekly");
}

TEST_F(SettingsTest, EmptyServerIsRefusedAndKeepsEarlierSettings) {
    ASSERT_EQ(mail.SetSmtpInfo(Record(3).get()), ZQ_OK);
    auto empty = Record(0);
    // Zeroing the first unit is enough to make the text empty. The rest of the record is valid and
    // has flags 0, so storing any of it before the refusal would clear SSL and the sender checked
    // below.
    empty->server[0] = u'\0';
    EXPECT_EQ(mail.SetSmtpInfo(empty.get()), ZQ_E_SETINFO_EMPTY_SERVER);
    EXPECT_EQ(mail.SetSmtpInfo(nullptr), ZQ_E_SETINFO_EMPTY_SERVER);
    EXPECT_EQ(mail.Server(), "smtp.example.com");
    EXPECT_EQ(mail.Ssl(), 1);
    EXPECT_EQ(mail.Sender(), "Backup Bot@example.com");
}

// Every text is kept in UTF-8, whatever the ANSI code page.
TEST_F(SettingsTest, CredentialsServerAndSenderAreKeptInUtf8) {
    // Flag 2 is needed here, or the sender would be ignored and its conversion never seen.
    auto record = Record(2, u"T", u"J\u00e9r\u00f4me");
    Put(record->server, u"m\u00e4il.example.test");
    Put(record->login, u"ren\u00e9");
    Put(record->password, u"p\u00e4ss");
    ASSERT_EQ(mail.SetSmtpInfo(record.get()), ZQ_OK);
    EXPECT_EQ(mail.Server(), "m\xC3\xA4il.example.test");
    EXPECT_EQ(mail.Login(), "ren\xC3\xA9");
    EXPECT_EQ(mail.Password(), "p\xC3\xA4ss");
    EXPECT_EQ(mail.Sender(), "J\xC3\xA9r\xC3\xB4me");
}

TEST_F(SettingsTest, FullFieldsAreTakenWholeAndNeverReadPastTheRecord) {
    // Every text field filled to its capacity without a NUL; the record sits at
    // the end of its allocation, so a read past the last field is caught.
    auto record = Record(3);
    for (auto& unit : record->server) unit = u's';
    for (auto& unit : record->login) unit = u'l';
    // The UTF-8 text becomes twice as long in bytes as the field is in units, so a conversion
    // buffer sized by the unit count would lose half of it.
    for (auto& unit : record->sender) unit = u'\u00e9';  // two UTF-8 bytes each
    ASSERT_EQ(mail.SetSmtpInfo(record.get()), ZQ_OK);
    EXPECT_EQ(mail.Server(), std::string(SMTP_INFO_SERVER_UNITS, 's'));
    EXPECT_EQ(mail.Login(), std::string(SMTP_INFO_LOGIN_UNITS, 'l'));
    std::string expectedSender;
    for (int i = 0; i < SMTP_INFO_SENDER_UNITS; ++i) expectedSender += "\xC3\xA9";
    EXPECT_EQ(mail.Sender(), expectedSender);
}

TEST(TextConversionTest, WholeTextsAreConverted) {
    EXPECT_EQ(ToUtf8(nullptr), "");
    EXPECT_EQ(ToAnsi(nullptr), "");
    EXPECT_EQ(ToUtf8(u"abc"), "abc");
    // A notification body far beyond 8 KB arrives whole.
    std::u16string body(20000, u'x');
    body += u"\u20ac";
    const std::string utf8 = ToUtf8(body.c_str());
    // 20000 one-byte letters plus three bytes for the euro sign. Putting the sign last shows that
    // the end of the text arrived.
    ASSERT_EQ(utf8.size(), 20003u);
    EXPECT_EQ(utf8.substr(20000), "\xE2\x82\xAC");
}

TEST_F(SettingsTest, OAuth2TokenIsKeptApartFromTheRecordUntilClearedOrReplaced) {
    EXPECT_EQ(mail.OAuth2Token(), "");
    const std::u16string token(3000, u'k');
    ASSERT_EQ(mail.SetOAuth2Token(token.c_str()), ZQ_OK);
    EXPECT_EQ(mail.OAuth2Token(), std::string(3000, 'k'));
    // A new settings record leaves the token as it was.
    ASSERT_EQ(mail.SetSmtpInfo(Record(0).get()), ZQ_OK);
    EXPECT_EQ(mail.OAuth2Token(), std::string(3000, 'k'));
    ASSERT_EQ(mail.SetOAuth2Token(u"short"), ZQ_OK);
    EXPECT_EQ(mail.OAuth2Token(), "short");
    // An empty token and a null one both clear what was stored, and both report success.
    ASSERT_EQ(mail.SetOAuth2Token(u""), ZQ_OK);
    EXPECT_EQ(mail.OAuth2Token(), "");
    ASSERT_EQ(mail.SetOAuth2Token(u"again"), ZQ_OK);
    ASSERT_EQ(mail.SetOAuth2Token(nullptr), ZQ_OK);
    EXPECT_EQ(mail.OAuth2Token(), "");
}

// Addresses: the code page's bytes while ASCII, UTF-8 beyond (CP1252 would
// give the invalid byte 0xF6 for "ö").
TEST_F(SettingsTest, AddressesBeyondAsciiAreUtf8AndAsciiOnesUnchanged) {
    const std::u16string utf8Address = u"j\u00f6rg@example.test";
    // The length is passed along, so these conversions do not depend on a terminating NUL.
    EXPECT_EQ(ToAddress(utf8Address.data(), utf8Address.size()), "j\xC3\xB6rg@example.test");
    const std::u16string ascii = u"admin@example.test";
    EXPECT_EQ(ToAddress(ascii.data(), ascii.size()), ToAnsi(ascii.data(), ascii.size()));
    EXPECT_TRUE(IsAsciiText("admin@example.test"));
    EXPECT_FALSE(IsAsciiText("ren\xE9"));
}

TEST(TextConversionTest, FieldCopiesStayTerminatedAndCutWholeCharacters) {
    char field[5];
    std::memset(field, 0, sizeof field);
    // One of the five bytes is kept for the NUL. "a" and the first "é" use three; the second "é"
    // would need two more, so it is dropped whole and one byte stays unused.
    CopyToUtf8(field, sizeof field, u"a\u00e9\u00e9");  // 5 bytes do not fit in 4
    EXPECT_STREQ(field, "a\xC3\xA9");
    std::memset(field, 0, sizeof field);
    // A null source, a null destination and a zero capacity must each be accepted without a crash
    // and leave the field empty.
    CopyToUtf8(field, sizeof field, nullptr);
    CopyToUtf8(nullptr, sizeof field, u"x");
    CopyToUtf8(field, 0, u"x");
    EXPECT_STREQ(field, "");
}

TEST(ReferenceCountTest, ReleaseDestroysAtZeroAndCountsTheModule) {
    CKxCreator<IEMail, CEMail> creator(ZQ_OBJECT_ID_EMAIL);
    // The count covers the whole module, so the test compares against the value at its start
    // instead of assuming zero.
    const int32_t before = zq::ModuleCount();
    IEMail* first = creator.CreateInstance();
    IEMail* second = creator.CreateInstance();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first, second);
    EXPECT_EQ(zq::ModuleCount(), before + 2);
    first->AddRef();
    EXPECT_EQ(static_cast<CEMail*>(first)->ReferenceCount(), 2);
    first->Release();
    EXPECT_EQ(static_cast<CEMail*>(first)->ReferenceCount(), 1);
    // The count drops from one to zero here, so "first" must not be used again.
    first->Release();  // destroys; ASan reports a leak or double free otherwise
    second->Release();
    EXPECT_EQ(zq::ModuleCount(), before);
}

TEST(ReferenceCountTest, QueryInterfaceNeverSucceeds) {
    CEMail mail;
    // The out pointer starts with a known value that is not null, so the check after the refused
    // query can tell "left untouched" from "set to null".
    void* out = &mail;
    EXPECT_EQ(mail.QueryInterface(1, nullptr), ZQ_E_MAIL_QUERY_NULL_OUT);
    EXPECT_EQ(mail.QueryInterface(1, &out), ZQ_E_MAIL_QUERY_UNSUPPORTED);
    EXPECT_EQ(out, &mail);
    EXPECT_EQ(mail.ReservedOp1(nullptr, &out), 0u);
    EXPECT_EQ(mail.ReservedOp2(7), 0u);
    EXPECT_EQ(mail.ReservedOp3(), 0u);
}

}  // namespace
