// SPDX-License-Identifier: MIT
// The mail transaction over an open session: MAIL FROM, RCPT TO per
// recipient, DATA, then the composer's header and body and the end-of-data
// marker as message data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "smtp/MessageComposer.h"
#include "smtp/SmtpChannel.h"
#include "smtp/SmtpSession.h"

// Sends `message` over the open `session`; returns when the server has
// accepted it (250 to the end of data), else raises. In lock-step the
// connection is left as it is either way (a broken-off transmission of
// message data leaves it unsound). Where the server offers PIPELINING (RFC
// 2920) the envelope goes in groups and the QUIT with the final dot, and the
// session ends with the mail.
void TransferMessage(SmtpChannel& channel, const MessageComposer& message, SmtpSession& session);

// One command of the envelope sent in a group: its row and its line.
struct PipelinedCommand {
    int32_t Command;
    std::string Line;
    std::string Address;  // the sender or recipient it names; empty for DATA
};

// MAIL FROM, the RCPT TOs and DATA for a server that offers PIPELINING: as
// many lines as SendBuf holds in one write, then their replies in order,
// each judged by its own row as in lock-step; the first refusal is raised
// once the group's replies are read, and no later group goes out. A 354
// after a refusal leaves the connection unsound (the server reads message
// data: no QUIT, no final dot). Returns after the 354.
void SendPipelinedEnvelope(SmtpChannel& channel, const std::vector<PipelinedCommand>& commands);
