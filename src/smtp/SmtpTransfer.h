// SPDX-License-Identifier: MIT
// The mail transaction over an open session: MAIL FROM, RCPT TO per
// recipient, DATA, then the composer's header and body and the end-of-data
// marker as message data.
#pragma once

#include "smtp/MessageComposer.h"
#include "smtp/SmtpChannel.h"
#include "smtp/SmtpSession.h"

// Sends `message` to the server `server` describes; returns when the server
// has accepted it (250 to the end of data), else raises. The connection is
// left as it is either way; a broken-off transmission of message data leaves
// it unsound.
void TransferMessage(SmtpChannel& channel, const MessageComposer& message,
                     const ServerCapabilities& server);
