// SPDX-License-Identifier: MIT
// The host's commands on a mail service object: the settings record and the
// test mail, delivered to a real SMTP server. The command line of each
// command reaches the reference logger beside this program.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "InstallFixture.h"
#include "mail/CEMail.h"
#include "mail/SmtpInfoRecord.h"
#include "support/AiosmtpdServer.h"
#include "unicode/Unicode.h"

namespace {

using configtest::InstallTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A command record with its payload `offset` bytes after its start; an odd
// offset leaves the payload unaligned for its UTF-16 fields.
class Command {
public:
    // The storage is counted in 8-byte words, so there is ample room after the payload, and the
    // vector fills it with zeros. The offset must not be smaller than the record, or the payload
    // would be written over it.
    Command(uint32_t id, const void* payload, size_t size, uint32_t offset = 17)
        : storage_(offset + size + 8) {
        CommandRecord record{};
        record.command_id = id;
        record.payload_offset = offset;
        // The limit is the end of the payload measured from the start of the record, not its size:
        // 100 bytes at offset 17 give 117.
        record.payload_limit = static_cast<uint32_t>(offset + size);
        std::memcpy(Bytes(), &record, sizeof record);
        if (payload != nullptr) std::memcpy(Bytes() + offset, payload, size);
    }
    // The pointer is good only while the Command lives. A temporary in the argument list of
    // Dispatch lasts until that call has returned, which the tests below rely on.
    const CommandRecord* Record() const {
        return reinterpret_cast<const CommandRecord*>(storage_.data());
    }
    // Changes the limit alone; the payload bytes stay in place, so a test can show that the limit
    // decides and not the data.
    void SetLimit(uint32_t limit) {
        std::memcpy(Bytes() + offsetof(CommandRecord, payload_limit), &limit, sizeof limit);
    }

private:
    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(storage_.data()); }
    std::vector<uint64_t> storage_;  // aligned for the record itself
};

// A command record whose payload ends exactly where its heap block ends, so
// that a read past any field of the payload is caught (AddressSanitizer).
class TightCommand {
public:
    // The block has exactly offset + size bytes with nothing to spare, unlike Command. The payload
    // may not be null here, as it is copied without a check.
    TightCommand(uint32_t id, const void* payload, size_t size, uint32_t offset = 17)
        : bytes_(new unsigned char[offset + size]) {
        CommandRecord record{};
        record.command_id = id;
        record.payload_offset = offset;
        record.payload_limit = static_cast<uint32_t>(offset + size);
        std::memcpy(bytes_.get(), &record, sizeof record);
        std::memcpy(bytes_.get() + offset, payload, size);
    }
    const CommandRecord* Record() const {
        return reinterpret_cast<const CommandRecord*>(bytes_.get());
    }

private:
    std::unique_ptr<unsigned char[]> bytes_;
};

// The size is deduced from the array itself, so the fill reaches the last unit and leaves no place
// for a NUL.
template <size_t Units>
void FillWithoutNul(char16_t (&field)[Units], char16_t unit) {
    std::fill(field, field + Units, unit);
}

// The pattern 0xAB marks what Dispatch did not write: an untouched result reads 0xABABABAB, and
// host_data is checked for it byte by byte.
ReplyRecord FreshReply() {
    ReplyRecord reply;
    std::memset(&reply, 0xAB, sizeof reply);
    return reply;
}

bool HostDataUntouched(const ReplyRecord& reply) {
    for (uint8_t byte : reply.host_data) {
        if (byte != 0xAB) return false;
    }
    return true;
}

// copy writes no NUL. The recipients may take up the whole field, which the tests of a list
// without a NUL need, while the subject leaves its last unit to the zero from memset. Longer texts
// are cut.
TestMailPayload MailPayload(const std::u16string& recipients, const std::u16string& subject) {
    TestMailPayload payload;
    std::memset(&payload, 0, sizeof payload);
    recipients.copy(payload.recipients, TEST_MAIL_RECIPIENTS_UNITS);
    subject.copy(payload.subject, TEST_MAIL_SUBJECT_UNITS - 1);
    return payload;
}

class DispatchTest : public InstallTest {
protected:
    // Sends the log into this test's own tree. The base class is constructed before this member,
    // so tree can already be used here.
    zqtest::ScopedEnv log{"ZQ_LOG_FILE", tree.Path("zq.log")};

    // If no log was written, the stream does not open and the result is an empty string, so a test
    // that expects no entry needs no special case.
    std::string Logged() {
        std::ifstream in(tree.Path("zq.log"), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The settings of a server on 127.0.0.1, sent with command 0xE00B0.
    ResultCode Configure(CEMail& mail, uint16_t port, uint32_t flags, const char16_t* taskName) {
        SmtpInfo info;
        BuildSmtpInfo(&info, u"127.0.0.1", port, u"zq-user", u"zq-secret", 0, u"", u"", taskName,
                      u"Backup");
        // BuildSmtpInfo was given 0 for its flags; the record's own bits are set afterwards, so
        // they reach Dispatch exactly as the test names them.
        info.flags = flags;
        ReplyRecord reply = FreshReply();
        return mail.Dispatch(Command(EMAIL_CMD_SET_SMTP_INFO, &info, sizeof info).Record(), 0,
                             &reply);
    }

    // Each test mail also checks the reply: it must repeat the returned code and leave the host's
    // own bytes alone.
    ResultCode SendTestMail(CEMail& mail, const TestMailPayload& payload) {
        ReplyRecord reply = FreshReply();
        const ResultCode result = mail.Dispatch(
            Command(EMAIL_CMD_SEND_TEST_MAIL, &payload, sizeof payload).Record(), 7, &reply);
        EXPECT_EQ(reply.result, result);
        EXPECT_TRUE(HostDataUntouched(reply));
        return result;
    }
};

TEST_F(DispatchTest, NullRecordsAreRefusedAndNotLogged) {
    CEMail mail;
    ReplyRecord reply = FreshReply();
    const Command command(0x1234, nullptr, 0);
    EXPECT_EQ(mail.Dispatch(nullptr, 0, &reply), ZQ_E_DISPATCH_NULL_RECORD);
    EXPECT_EQ(mail.Dispatch(command.Record(), 0, nullptr), ZQ_E_DISPATCH_NULL_RECORD);
    // With a null command the reply is still at hand, yet it is not written: the pattern from
    // FreshReply must be intact.
    EXPECT_EQ(reply.result, 0xABABABABu);
    EXPECT_THAT(Logged(), Not(HasSubstr("CMD")));
}

TEST_F(DispatchTest, UnrecognisedCommandIsLoggedAndAnswered) {
    CEMail mail;
    ReplyRecord reply = FreshReply();
    const Command command(0x1234, nullptr, 0);
    EXPECT_EQ(mail.Dispatch(command.Record(), 0, &reply), ZQ_E_DISPATCH_UNKNOWN_COMMAND);
    EXPECT_EQ(reply.result, ZQ_E_DISPATCH_UNKNOWN_COMMAND);
    EXPECT_TRUE(HostDataUntouched(reply));
    // The entry holds a backslash and the letter n after "ZQ:", hence the doubled backslash; only
    // the last \n is a real line end.
    EXPECT_THAT(Logged(), HasSubstr("module=62 ZQ:\\nNuv : CEMail CMD = 0x1234\n"));
}

TEST_F(DispatchTest, PayloadOffsetEqualToTheLimitIsNoPayload) {
    CEMail mail;
    SmtpInfo info;
    BuildSmtpInfo(&info, u"127.0.0.1", 25, u"u", u"p", 0, u"", u"", nullptr, nullptr);
    const TestMailPayload payload = MailPayload(u"a@r.test", u"s");
    const struct {
        uint32_t id;
        const void* payload;
        size_t size;
        ResultCode expected;
    } cases[] = {
        {EMAIL_CMD_SET_SMTP_INFO, &info, sizeof info, ZQ_E_DISPATCH_SETINFO_NO_PAYLOAD},
        {EMAIL_CMD_SEND_TEST_MAIL, &payload, sizeof payload, ZQ_E_DISPATCH_TESTMAIL_NO_PAYLOAD},
    };
    for (const auto& c : cases) {
        // The payload starts at 17, so these limits lie at the start, one byte before it, and at
        // 0. All of them count as no payload, although the bytes are there.
        for (uint32_t limit : {17u, 16u, 0u}) {
            Command command(c.id, c.payload, c.size);
            command.SetLimit(limit);
            ReplyRecord reply = FreshReply();
            EXPECT_EQ(mail.Dispatch(command.Record(), 0, &reply), c.expected) << limit;
            EXPECT_EQ(reply.result, c.expected);
        }
    }
    // The settings record was complete in memory, so an empty server shows that nothing was taken
    // from it.
    EXPECT_EQ(mail.Server(), "");
    // A command refused for its missing payload is still logged, unlike one with a null record.
    EXPECT_THAT(Logged(), HasSubstr("CMD = 0xe00b0"));
    EXPECT_THAT(Logged(), HasSubstr("CMD = 0xe00b1"));
}

TEST_F(DispatchTest, SettingsCommandSetsWhatEmailSetSMTPInfoSets) {
    const struct {
        uint32_t recordFlags;  // as the host puts them in the payload
        uint32_t exportFlags;  // the same mail through the export, with a sender
        bool same;
    } cases[] = {{3, 1, true}, {2, 0, true}, {1, 1, false}, {0, 0, false}};
    // The value 2 in the record's flags decides about sender and task name: with it they equal
    // those of the export, without it both differ. Server, port, login, password and SSL agree in
    // all four rows. The value 1 is passed to both sides alike.
    for (const auto& c : cases) {
        SmtpInfo info;
        BuildSmtpInfo(&info, u"smtp.r.test", 587, u"ren\u00E9", u"pa\u00DF", c.recordFlags, u"",
                      u"", u"Nightly", u"Backup \u00C9quipe");
        // Puts the table's number into the record as it stands. The exported record below keeps
        // the flags BuildSmtpInfo gave it, which is the difference under test.
        info.flags = c.recordFlags;
        CEMail byCommand;
        ReplyRecord reply = FreshReply();
        EXPECT_EQ(byCommand.Dispatch(Command(EMAIL_CMD_SET_SMTP_INFO, &info, sizeof info).Record(),
                                     0, &reply),
                  ZQ_OK);
        EXPECT_EQ(reply.result, ZQ_OK);

        SmtpInfo exported;
        BuildSmtpInfo(&exported, u"smtp.r.test", 587, u"ren\u00E9", u"pa\u00DF", c.exportFlags, u"",
                      u"", u"Nightly", u"Backup \u00C9quipe");
        CEMail byExport;
        ASSERT_EQ(byExport.SetSmtpInfo(&exported), ZQ_OK);

        EXPECT_EQ(byCommand.Server(), byExport.Server());
        EXPECT_EQ(byCommand.Port(), byExport.Port());
        EXPECT_EQ(byCommand.Login(), byExport.Login());
        EXPECT_EQ(byCommand.Password(), byExport.Password());
        EXPECT_EQ(byCommand.Ssl(), byExport.Ssl());
        EXPECT_EQ(byCommand.Sender() == byExport.Sender(), c.same) << c.recordFlags;
        EXPECT_EQ(byCommand.TaskName() == byExport.TaskName(), c.same) << c.recordFlags;
    }
}

TEST_F(DispatchTest, SettingsCommandWithAnEmptyServer) {
    CEMail mail;
    // A good configuration comes first, so that the last check can tell a refused record from one
    // that was partly taken over.
    ASSERT_EQ(Configure(mail, 25, 0, nullptr), ZQ_OK);
    SmtpInfo info;
    BuildSmtpInfo(&info, u"", 25, u"u", u"p", 0, u"", u"", nullptr, nullptr);
    ReplyRecord reply = FreshReply();
    EXPECT_EQ(
        mail.Dispatch(Command(EMAIL_CMD_SET_SMTP_INFO, &info, sizeof info).Record(), 0, &reply),
        ZQ_E_SETINFO_EMPTY_SERVER);
    EXPECT_EQ(reply.result, ZQ_E_SETINFO_EMPTY_SERVER);
    // The empty server is refused before the old one is replaced.
    EXPECT_EQ(mail.Server(), "127.0.0.1");
}

TEST_F(DispatchTest, TestMailWithAnEmptyRecipientList) {
    CEMail mail;
    ASSERT_EQ(Configure(mail, 25, 0, nullptr), ZQ_OK);
    // No mail server is started in this test; the expected code is the one for the empty list, not
    // one from a connection.
    EXPECT_EQ(SendTestMail(mail, MailPayload(u"", u"Test")), ZQ_E_SEND_EMPTY_RECIPIENTS);
}

// Returns 42 so that it can be told apart from the 1 that InvokeCallback gives when no callback is
// stored.
int32_t Callback(int32_t, int32_t) { return 42; }

TEST_F(DispatchTest, TestMailDeliveredWithLocalizedLabels) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    ZQ_REQUIRE_FRESH_PROCESS();
    Write("C:/P/bin/host", "");
    // Only two labels are given. The expected body has the English text for all the others, so a
    // missing key falls back by itself and not the whole file at once. The files must be in place
    // before the mail is sent.
    Write("C:/P/res/language.ini",
          zqtest::Utf16LeFile(u"[EmailFormat]\r\nKX_BEF_TASK_NAME_PREFIX=タスク名:\r\n"
                              u"KX_BEF_TAIL_CONTENT_1=Vortan Halvex 日本語版\r\n"));
    zqtest::AiosmtpdServer server;
    CEMail mail;
    ASSERT_EQ(Configure(mail, server.Port(), SMTP_FLAG_EXTENDED, u"夜間"), ZQ_OK);
    // A callback stored by an earlier send is replaced: the test mail passes none.
    ASSERT_EQ(mail.SendEMail(u"", u"", u"", Callback), ZQ_E_SEND_EMPTY_RECIPIENTS);
    // The send above was refused for its empty recipient list, but its callback was stored all the
    // same.
    ASSERT_EQ(mail.InvokeCallback(1, 2), 42);

    EXPECT_EQ(SendTestMail(mail, MailPayload(u"one@r.test,two@r.test", u"Mail settings test")),
              ZQ_OK);

    const std::vector<zqtest::ReceivedMessage> mails = server.Messages();
    // Two recipients share one message: one delivery with two RCPT TO addresses.
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_THAT(mails[0].rcptTo, ElementsAre("one@r.test", "two@r.test"));
    EXPECT_THAT(mails[0].Header(), HasSubstr("Subject: Mail settings test\r\n"));
    const std::string body = mails[0].Body();
    const std::string expected = unicode::Utf16ToUtf8(
        u"タスク名:夜間\r\nType:\r\nBakup Status:\r\n\r\nWhat to backup:\r\nBackup Results:\r\n"
        u"\r\n\r\nImage saved location:\r\nImage file name:\r\nImage file size:\r\n"
        u"Compression level:\r\nStarted time:\r\nEnd time:\r\n\r\nVortan Halvex 日本語版\r\n"
        u"https://www.vortan.com/\r\n");
    // The fixed part is compared exactly, and what follows may be nothing but line ends.
    EXPECT_EQ(body.substr(0, expected.size()), expected);
    // The transfer ends the last line of the data itself.
    EXPECT_THAT(body.substr(expected.size()), testing::MatchesRegex("(\r\n)*"));
    // The 42 from before is gone, so the test mail has cleared the stored callback.
    EXPECT_EQ(mail.InvokeCallback(1, 2), 1);
    EXPECT_THAT(Logged(), HasSubstr("CMD = 0xe00b1"));
}

TEST_F(DispatchTest, TestMailWithoutATaskName) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    Write("C:/P/bin/host", "");
    zqtest::AiosmtpdServer server;
    CEMail mail;
    ASSERT_EQ(Configure(mail, server.Port(), 0, u"ignored"), ZQ_OK);  // flags 0: no task name
    EXPECT_EQ(SendTestMail(mail, MailPayload(u"one@r.test", u"Test")), ZQ_OK);
    const std::vector<zqtest::ReceivedMessage> mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    // The label stands alone on its line, with neither the task name from the record nor a
    // placeholder after it. No language file is written here, so the labels are the English ones.
    EXPECT_THAT(mails[0].Body(), testing::StartsWith("Task name:\r\nType:\r\nBakup Status:\r\n"));
    EXPECT_THAT(mails[0].Body(),
                HasSubstr("End time:\r\n\r\nVortan Halvex\r\nhttps://www.vortan.com/\r\n"));
}

TEST_F(DispatchTest, RecipientListWithoutNulIsCutAt259Units) {
    zqtest::AiosmtpdServer server;
    CEMail mail;
    ASSERT_EQ(Configure(mail, server.Port(), 0, nullptr), ZQ_OK);
    std::u16string list;
    // 28 addresses of 9 units with their commas are 252, and the last address adds 8, which makes
    // the 260 units of the field.
    for (int i = 0; i < 28; ++i) list += u"x@r.test,";
    list += u"y@r.test";  // its last unit is unit 259: no room for a NUL
    ASSERT_EQ(list.size(), static_cast<size_t>(TEST_MAIL_RECIPIENTS_UNITS));
    EXPECT_EQ(SendTestMail(mail, MailPayload(list, u"Test")), ZQ_OK);
    const std::vector<zqtest::ReceivedMessage> mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    // The cut removes one unit from the last address only, so all 28 + 1 recipients are still
    // there.
    ASSERT_EQ(mails[0].rcptTo.size(), 29u);
    EXPECT_EQ(mails[0].rcptTo.back(), "y@r.tes");  // not joined to the subject after it
}

// Every text field full to its size, none with a NUL: each is read within
// its field and taken whole.
TEST_F(DispatchTest, SettingsRecordWithoutNulsIsReadWithinEachField) {
    SmtpInfo info;
    std::memset(&info, 0, sizeof info);
    // Every field gets a letter of its own, so a read that runs on into a neighbour shows as a
    // foreign letter as well as a wrong length.
    FillWithoutNul(info.server, u's');
    FillWithoutNul(info.login, u'l');
    FillWithoutNul(info.password, u'p');
    FillWithoutNul(info.reserved1, u'1');
    FillWithoutNul(info.reserved2, u'2');
    FillWithoutNul(info.task_name, u't');
    FillWithoutNul(info.sender, u'f');
    info.flags = SMTP_FLAG_EXTENDED;
    CEMail mail;
    ReplyRecord reply = FreshReply();
    // The tight record at its odd offset covers two things at once: reading unaligned UTF-16
    // fields and stopping at the end of the block.
    ASSERT_EQ(mail.Dispatch(TightCommand(EMAIL_CMD_SET_SMTP_INFO, &info, sizeof info).Record(), 0,
                            &reply),
              ZQ_OK);
    EXPECT_EQ(mail.Server(), std::string(SMTP_INFO_SERVER_UNITS, 's'));
    EXPECT_EQ(mail.Login(), std::string(SMTP_INFO_LOGIN_UNITS, 'l'));
    EXPECT_EQ(mail.Password(), std::string(SMTP_INFO_PASSWORD_UNITS, 'p'));
    EXPECT_EQ(mail.Sender(), std::string(SMTP_INFO_SENDER_UNITS, 'f'));
    // The task name is kept as UTF-16, while the other fields compare as narrow strings.
    EXPECT_EQ(mail.TaskName(), std::u16string(SMTP_INFO_TASK_NAME_UNITS, u't'));
}

// The subject without its NUL is taken at its full 260 units, the recipient
// list without one is cut at 259, and nothing after the record is read.
TEST_F(DispatchTest, TestMailRecordWithoutNulsIsReadWithinEachField) {
    zqtest::AiosmtpdServer server;
    CEMail mail;
    ASSERT_EQ(Configure(mail, server.Port(), 0, nullptr), ZQ_OK);
    // Left uninitialised, which is sound only because both arrays are filled to their last unit
    // below.
    TestMailPayload payload;
    std::u16string list;
    for (int i = 0; i < 28; ++i) list += u"x@r.test,";
    list += u"y@r.test";
    ASSERT_EQ(list.size(), static_cast<size_t>(TEST_MAIL_RECIPIENTS_UNITS));
    list.copy(payload.recipients, TEST_MAIL_RECIPIENTS_UNITS);
    // The subject is all "S", so a recipient list read past its field would show that letter in
    // the last address.
    FillWithoutNul(payload.subject, u'S');
    ReplyRecord reply = FreshReply();
    EXPECT_EQ(
        mail.Dispatch(TightCommand(EMAIL_CMD_SEND_TEST_MAIL, &payload, sizeof payload).Record(), 7,
                      &reply),
        ZQ_OK);
    const std::vector<zqtest::ReceivedMessage> mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    // The subject may use its last unit, whereas the recipient list gives up its own: here the
    // full length must arrive.
    EXPECT_EQ(mails[0].subject, std::string(TEST_MAIL_SUBJECT_UNITS, 'S'));
    ASSERT_EQ(mails[0].rcptTo.size(), 29u);
    EXPECT_EQ(mails[0].rcptTo.back(), "y@r.tes");
}

}  // namespace
