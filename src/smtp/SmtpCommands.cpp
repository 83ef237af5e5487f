// SPDX-License-Identifier: MIT
#include "smtp/SmtpCommands.h"

#include "ZQEmail.h"
#include "smtp/ECSmtp.h"

// Rows in the order of the command ids; LookupCommand relies on nothing but
// the `command` field, so the order only keeps the table easy to read.
const SmtpCommandEntry SmtpCommandTable[kSmtpCommandCount] = {
    {CMD_GREETING, 0, 300, 220, ERR_SERVER_NOT_RESPONDING},
    {CMD_EHLO, 300, 300, 250, ERR_REPLY_EHLO},
    {CMD_AUTH_PLAIN, 300, 300, 235, ERR_REPLY_AUTH_PLAIN},
    {CMD_AUTH_LOGIN, 300, 300, 334, ERR_REPLY_AUTH_LOGIN},
    {CMD_AUTH_CRAM_MD5, 300, 300, 334, ERR_REPLY_AUTH_CRAM_MD5},
    {CMD_AUTH_DIGEST_MD5, 300, 300, 334, ERR_REPLY_AUTH_DIGEST_MD5},
    {CMD_DIGEST_RESPONSE, 300, 300, 334, ERR_REPLY_MD5_DIGEST},
    {CMD_LOGIN_USER, 300, 300, 334, ERR_UNDEFINED_RESPONSE},
    {CMD_LOGIN_PASSWORD, 300, 300, 235, ERR_BAD_CREDENTIALS},
    {CMD_MAIL_FROM, 300, 300, 250, ERR_REPLY_MAIL_FROM},
    {CMD_RCPT_TO, 300, 300, 250, ERR_REPLY_RCPT_TO},
    {CMD_DATA, 300, 120, 354, ERR_REPLY_DATA},
    // Header and body lines are only sent; no reply is awaited with this row.
    {CMD_DATA_BLOCK, 180, 0, 0, ERR_DATA_BLOCK},
    {CMD_DATA_END, 180, 600, 250, ERR_MESSAGE_BODY},
    {CMD_QUIT, 300, 300, 221, ERR_REPLY_QUIT},
    {CMD_STARTTLS, 300, 300, 220, ERR_REPLY_STARTTLS},
    // OAuth 2.0 bearer tokens: the token travels on the AUTH line itself.
    {CMD_AUTH_XOAUTH2, 300, 300, 235, ERR_BAD_CREDENTIALS},
    {CMD_AUTH_OAUTHBEARER, 300, 300, 235, ERR_BAD_CREDENTIALS},
};

const SmtpCommandEntry* LookupCommand(int32_t command) {
    for (const SmtpCommandEntry& row : SmtpCommandTable) {
        if (row.command == command) {
            return &row;
        }
    }
    return nullptr;
}

bool RowCarriesCredentials(const SmtpCommandEntry* row) {
    if (row == nullptr) {
        return false;
    }
    switch (row->command) {
        case CMD_AUTH_PLAIN:
        case CMD_LOGIN_USER:
        case CMD_LOGIN_PASSWORD:
        case CMD_DIGEST_RESPONSE:
        case CMD_AUTH_XOAUTH2:
        case CMD_AUTH_OAUTHBEARER:
            return true;
        default:
            return false;
    }
}

uint32_t StepOfRow(const SmtpCommandEntry* row) {
    if (row == nullptr) {
        return ZQ_STEP_NONE;
    }
    switch (row->command) {
        case CMD_GREETING:
            return ZQ_STEP_GREETING;
        case CMD_EHLO:
            return ZQ_STEP_EHLO;
        case CMD_MAIL_FROM:
            return ZQ_STEP_MAIL_FROM;
        case CMD_RCPT_TO:
            return ZQ_STEP_RCPT_TO;
        case CMD_DATA:
            return ZQ_STEP_DATA;
        // The message data and the reply after its final dot.
        case CMD_DATA_BLOCK:
        case CMD_DATA_END:
            return ZQ_STEP_MESSAGE;
        case CMD_QUIT:
            return ZQ_STEP_QUIT;
        case CMD_STARTTLS:
            return ZQ_STEP_STARTTLS;
        default:
            // Every other row is a line of authentication.
            return ZQ_STEP_AUTH;
    }
}
