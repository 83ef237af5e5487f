// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "smtp/ECSmtp.h"
#include "smtp/SmtpCommands.h"
#include "support/TestNames.h"

namespace {

struct Row {
    int32_t command;
    int32_t send_timeout;
    int32_t recv_timeout;
    int32_t valid_reply_code;
    int32_t error;
};

// A row's position must equal its command id, because the test below indexes this array by id.
// Error codes are plain numbers here, so renumbering an ERR_ constant the table uses makes the
// test fail.
const Row kExpectedRows[] = {
    {CMD_GREETING, 0, 300, 220, 402},
    {CMD_EHLO, 300, 300, 250, 301},
    {CMD_AUTH_PLAIN, 300, 300, 235, 302},
    {CMD_AUTH_LOGIN, 300, 300, 334, 303},
    {CMD_AUTH_CRAM_MD5, 300, 300, 334, 304},
    {CMD_AUTH_DIGEST_MD5, 300, 300, 334, 305},
    {CMD_DIGEST_RESPONSE, 300, 300, 334, 306},
    {CMD_LOGIN_USER, 300, 300, 334, 407},
    {CMD_LOGIN_PASSWORD, 300, 300, 235, 406},
    {CMD_MAIL_FROM, 300, 300, 250, 300},
    {CMD_RCPT_TO, 300, 300, 250, 309},
    {CMD_DATA, 300, 120, 354, 307},
    {CMD_DATA_BLOCK, 180, 0, 0, 415},
    {CMD_DATA_END, 180, 600, 250, 310},
    {CMD_QUIT, 300, 300, 221, 308},
    {CMD_STARTTLS, 300, 300, 220, 413},
    {CMD_AUTH_XOAUTH2, 300, 300, 235, 406},
    {CMD_AUTH_OAUTHBEARER, 300, 300, 235, 406},
};

TEST(CommandTable, EveryRowHasItsValuesAndIsFoundByItsId) {
    ASSERT_EQ(sizeof(SmtpCommandTable) / sizeof(SmtpCommandTable[0]), 18u);
    for (int32_t id = 0; id < kSmtpCommandCount; ++id) {
        const Row& want = kExpectedRows[id];
        const SmtpCommandEntry* row = LookupCommand(id);
        // Compares addresses, not contents: the lookup must return the table's own entry. The
        // ASSERT also ends the test on null, before the row is dereferenced.
        ASSERT_EQ(row, &SmtpCommandTable[id]) << "id " << id;
        EXPECT_EQ(row->command, id);
        // Together with the check above, this ties each CMD_ constant to its number, so
        // CMD_STARTTLS has to be 15.
        EXPECT_EQ(row->command, want.command);
        EXPECT_EQ(row->send_timeout, want.send_timeout) << "id " << id;
        EXPECT_EQ(row->recv_timeout, want.recv_timeout) << "id " << id;
        EXPECT_EQ(row->valid_reply_code, want.valid_reply_code) << "id " << id;
        EXPECT_EQ(row->error, want.error) << "id " << id;
    }
}

TEST(CommandTable, GreetingAndStartTlsRows) {
    const SmtpCommandEntry* greeting = LookupCommand(0);
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->send_timeout, 0);
    EXPECT_EQ(greeting->recv_timeout, 300);
    EXPECT_EQ(greeting->valid_reply_code, 220);
    EXPECT_EQ(greeting->error, ERR_SERVER_NOT_RESPONDING);

    const SmtpCommandEntry* starttls = LookupCommand(15);
    ASSERT_NE(starttls, nullptr);
    EXPECT_EQ(starttls->command, CMD_STARTTLS);
    EXPECT_EQ(starttls->error, ERR_REPLY_STARTTLS);
}

TEST(CommandTable, UnknownIdsFindNoRow) {
    // 18 is the first id past the table and -1 the last before it; the extremes would expose a
    // bounds check that overflows or narrows.
    for (int32_t id : {18, -1, 100, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(LookupCommand(id), nullptr) << "id " << id;
    }
}

TEST(CommandTable, OnlyCredentialRowsAreMarked) {
    for (int32_t id = 0; id < kSmtpCommandCount; ++id) {
        // SendALineUnderEveryRow in ClientHarness.h leaves the same six commands out of the
        // expected debug text, so a new credential command has to be added in both places.
        const bool secret = id == CMD_AUTH_PLAIN || id == CMD_LOGIN_USER ||
                            id == CMD_LOGIN_PASSWORD || id == CMD_DIGEST_RESPONSE ||
                            id == CMD_AUTH_XOAUTH2 || id == CMD_AUTH_OAUTHBEARER;
        EXPECT_EQ(RowCarriesCredentials(LookupCommand(id)), secret) << "id " << id;
    }
    // A null row counts as carrying no credentials, so the result of a failed lookup can be passed
    // straight in.
    EXPECT_FALSE(RowCarriesCredentials(nullptr));
}

struct IdCase {
    int32_t id;
    const char* text;
};

// Texts are compared letter for letter, spelling included, so a reworded message has to change
// here too. Each id may appear only once, since it becomes part of the test's name.
const IdCase kIdTexts[] = {
    {ERR_NONE, "No error"},
    {ERR_SOCKETS_INIT, "Unable to initialise winsock2"},
    {ERR_BAD_IPV4_ADDRESS, "Improper IPv4 address"},
    {ERR_NO_RECIPIENTS, "Undefined at least one reciepent"},
    {ERR_NO_RECIPIENT_ADDRESS, "Undefined recipent mail"},
    {ERR_REPLY_EHLO, "Server returned error after sending EHLO"},
    {ERR_SERVER_NOT_RESPONDING, "Server not responding"},
    {ERR_FILE_NOT_FOUND, "File not exist"},
    {ERR_AUTH_LOGIN_UNSUPPORTED, "AUTH LOGIN is not supported by the server"},
    // Identifiers without a text of their own, and values outside the table.
    {ERR_SELECT_FAILED, "Undefined error id"},
    {ERR_CONNECT_TIMEOUT, "Undefined error id"},
    {111, "Undefined error id"},
    {-5, "Undefined error id"},
    {1, "Undefined error id"},
    {418, "Undefined error id"},
    {INT32_MIN, "Undefined error id"},
};

class ErrorIdText : public testing::TestWithParam<IdCase> {};

TEST_P(ErrorIdText, IsTheFixedText) {
    const ECSmtp error(GetParam().id, 12, "NULL");
    EXPECT_EQ(error.IdText(), GetParam().text);
    EXPECT_EQ(error.Describe(),
              std::string(GetParam().text) + ", LineNum = 12, AdditionalInfo = NULL");
}

// Test names may not contain a minus sign, so it is spelled out: -5 becomes IdMinus5 and 418
// becomes Id418.
INSTANTIATE_TEST_SUITE_P(Ids, ErrorIdText, testing::ValuesIn(kIdTexts), [](const auto& row) {
    const int64_t id = row.param.id;  // -id fits for every 32-bit value
    return id < 0 ? "IdMinus" + std::to_string(-id) : "Id" + std::to_string(id);
});

TEST(ECSmtpDescribe, NoErrorWithNothingToAdd) {
    EXPECT_EQ(ECSmtp(ERR_NONE, 7, "").Describe(), "No error, LineNum = 7, AdditionalInfo = NULL");
}

TEST(ECSmtpDescribe, EmptyAdditionalTextReadsAsNull) {
    // Comparing two descriptions, rather than a literal, keeps the empty string and
    // kNoAdditionalInfo interchangeable whatever the wording.
    EXPECT_EQ(ECSmtp(ERR_REPLY_DATA, 40, "").Describe(),
              ECSmtp(ERR_REPLY_DATA, 40, kNoAdditionalInfo).Describe());
}

TEST(ECSmtpDescribe, CarriesTheAdditionalTextAndNegativeLine) {
    // The added text has an equals sign of its own, which must pass through unchanged.
    EXPECT_EQ(ECSmtp(ERR_SEND_FAILED, -3, "WSAGetLastError = 32").Describe(),
              "Function send() failed, LineNum = -3, AdditionalInfo = WSAGetLastError = 32");
}

TEST(ECSmtpDescribe, LongAdditionalTextIsCarriedWhole) {
    std::string reply = "reply_code = 554, reply = ";
    // The prefix has 26 characters and each round adds 34, so 147 rounds reach 5024 and the resize
    // cuts that to exactly 5000. A fixed-size buffer in Describe would show up as a shortened
    // text.
    while (reply.size() < 5000) {
        reply += "5.7.1 message rejected by policy; ";
    }
    reply.resize(5000);
    const ECSmtp error(ERR_MESSAGE_BODY, 2147483647, reply);
    EXPECT_EQ(error.Describe(),
              "Error in message body, LineNum = 2147483647, AdditionalInfo = " + reply);
}

TEST(ECSmtp, CopyCarriesAllFields) {
    // Starts with values that differ from the thrown ones in every field, so a field the
    // assignment missed, or a throw that never happened, fails the checks below.
    ECSmtp copy(0, 0, "");
    int32_t raisedAt = 0;
    try {
        // Holds the number of the line after this one, so THROW_SMTP must stay directly beneath,
        // with no blank line or comment between. It is set before the throw because nothing after
        // the throw in this block runs.
        raisedAt = __LINE__ + 1;
        THROW_SMTP(ERR_TLS, "SSL_connect failed");
    } catch (const ECSmtp& caught) {
        // The caught object ends with the handler, so the checks that follow rely on the copy
        // alone.
        copy = caught;
    }
    EXPECT_EQ(copy.ErrorId(), ERR_TLS);
    EXPECT_EQ(copy.LineNum(), raisedAt);
    EXPECT_EQ(copy.AdditionalInfo(), "SSL_connect failed");
}

}  // namespace
