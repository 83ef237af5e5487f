// SPDX-License-Identifier: MIT
// The command table: one row per SMTP exchange, with the waits it may take,
// the one reply code that counts as success and the error raised otherwise.
#pragma once

#include <cstdint>

enum SmtpCommandId : int32_t {
    CMD_GREETING = 0,
    CMD_EHLO = 1,
    CMD_AUTH_PLAIN = 2,
    CMD_AUTH_LOGIN = 3,
    CMD_AUTH_CRAM_MD5 = 4,
    CMD_AUTH_DIGEST_MD5 = 5,
    CMD_DIGEST_RESPONSE = 6,
    CMD_LOGIN_USER = 7,
    CMD_LOGIN_PASSWORD = 8,
    CMD_MAIL_FROM = 9,
    CMD_RCPT_TO = 10,
    CMD_DATA = 11,
    CMD_DATA_BLOCK = 12,
    CMD_DATA_END = 13,
    CMD_QUIT = 14,
    CMD_STARTTLS = 15,
    CMD_AUTH_XOAUTH2 = 16,
    CMD_AUTH_OAUTHBEARER = 17,
};

struct SmtpCommandEntry {
    int32_t command;
    int32_t send_timeout;      // seconds for the whole line (message data: each SendBuf of it)
    int32_t recv_timeout;      // seconds for the whole reply, from the line sent on
    int32_t valid_reply_code;  // the one code that counts as success
    int32_t error;             // ECSmtp error id raised on another code
};

static_assert(sizeof(SmtpCommandEntry) == 20, "five 32-bit integers");

constexpr int kSmtpCommandCount = 18;
extern const SmtpCommandEntry SmtpCommandTable[kSmtpCommandCount];

// The row of `command`, or null when the table has none.
const SmtpCommandEntry* LookupCommand(int32_t command);

// The step of the session a row's exchange belongs to (ZQ_STEP_*), or
// ZQ_STEP_NONE for no row.
uint32_t StepOfRow(const SmtpCommandEntry* row);

// True for the rows whose lines carry credentials or values derived from them:
// their text never reaches the debug output or a diagnostic.
bool RowCarriesCredentials(const SmtpCommandEntry* row);
