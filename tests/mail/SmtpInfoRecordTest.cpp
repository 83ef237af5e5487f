// SPDX-License-Identifier: MIT
// The record EmailSetSMTPInfo builds from its arguments.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "mail/CEMail.h"
#include "mail/SmtpInfoRecord.h"
#include "mail/TextConversion.h"
#include "unicode/Unicode.h"

namespace {

// Checks how BuildSmtpInfo packs its arguments into the fixed fields of an SmtpInfo, and how
// LentCredentials gets a login and password past the limits of those fields. The first two cases
// inspect the record itself, reading a field up to its NUL or its end; the last hands records to
// CEMail::SetSmtpInfo and inspects the resulting settings. A loan holds for one record object, on
// the thread that made it, until the LentCredentials object is destroyed.
std::u16string Field(const char16_t* field, size_t units) {
    return std::u16string(field, unicode::WideLength(field, units));
}

TEST(SmtpInfoRecordTest, OverlongTextsAreCutAtAWholeCharacterAndStayTerminated) {
    std::u16string sender;
    for (int i = 0; i < 40; ++i) sender += u"\U0001F600";  // 40 pairs: 80 units
    const std::u16string login(100, u'x');
    const std::u16string password(300, u'p');
    // Left uninitialised, so every NUL found below was written by BuildSmtpInfo.
    SmtpInfo record;
    BuildSmtpInfo(&record, u"smtp.example.com", 25, login.c_str(), password.c_str(), 0, u"", u"",
                  u"task", sender.c_str());

    // 79 units fit beside the NUL; the 79th would be half a pair, so 78 stay.
    const std::u16string keptSender = Field(record.sender, SMTP_INFO_SENDER_UNITS);
    EXPECT_EQ(keptSender, sender.substr(0, 78));
    EXPECT_EQ(record.sender[78], u'\0');
    // The field has 32 units, one of them for the NUL; the password's 260 likewise keep 259.
    EXPECT_EQ(Field(record.login, SMTP_INFO_LOGIN_UNITS), login.substr(0, 31));
    EXPECT_EQ(record.login[31], u'\0');
    EXPECT_EQ(Field(record.password, SMTP_INFO_PASSWORD_UNITS), password.substr(0, 259));
    EXPECT_EQ(Field(record.task_name, SMTP_INFO_TASK_NAME_UNITS), u"task");
}

// Any sender that is not null adds 2 to the flags, even an empty one: 0 becomes 2 and 4 becomes 6.
// A null sender leaves the flags as given.
TEST(SmtpInfoRecordTest, ASenderSetsTheExtendedFlag) {
    struct Case {
        uint32_t flags;
        const char16_t* sender;
        uint32_t stored;
    } cases[] = {{0, u"", 2}, {1, u"Bot", 3}, {0, nullptr, 0}, {1, nullptr, 1}, {4, u"", 6}};
    for (const Case& c : cases) {
        SmtpInfo record;
        BuildSmtpInfo(&record, u"s", 587, u"l", nullptr, c.flags, u"", nullptr, nullptr, c.sender);
        EXPECT_EQ(record.flags, c.stored) << c.flags;
        EXPECT_EQ(record.port, 587);
        EXPECT_EQ(record.password[0], u'\0');
        EXPECT_EQ(record.sender[0], c.sender != nullptr ? c.sender[0] : u'\0');
    }
}

// The export hands the object the whole login and password beside the record
// it built from them; a record alone (command 0xE00B0, or another caller) is
// read as it stands, cut to its fields.
TEST(SmtpInfoRecordTest, WholeCredentialsComeBesideTheRecord) {
    const std::u16string login(45, u'l');
    const std::u16string password(300, u'p');
    SmtpInfo record;
    BuildSmtpInfo(&record, u"smtp.example.com", 25, login.c_str(), password.c_str(), 0, u"", u"",
                  nullptr, nullptr);
    CEMail mail;
    ASSERT_EQ(mail.SetSmtpInfo(&record, login.c_str(), password.c_str()), ZQ_OK);
    EXPECT_EQ(mail.Login(), std::string(45, 'l'));
    EXPECT_EQ(mail.Password(), std::string(300, 'p'));
    ASSERT_EQ(mail.SetSmtpInfo(&record), ZQ_OK);
    EXPECT_EQ(mail.Login(), std::string(31, 'l'));
    EXPECT_EQ(mail.Password(), std::string(259, 'p'));
    // Null takes the record's field.
    ASSERT_EQ(mail.SetSmtpInfo(&record, login.c_str(), nullptr), ZQ_OK);
    EXPECT_EQ(mail.Login(), std::string(45, 'l'));
    EXPECT_EQ(mail.Password(), std::string(259, 'p'));
}

}  // namespace
