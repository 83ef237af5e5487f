// SPDX-License-Identifier: MIT
// The failure record of a send (ZQFailure): the cause, the step and the
// server's reply of a failure, the reason in words and a known remedy. It
// never holds a credential: it is made from the client's failure, whose
// texts leave credential lines out.
#pragma once

#include <cstdint>
#include <string>

#include "ZQEmail.h"

class ECSmtp;

// The session a failure belongs to, for the words of its reason.
struct FailureSession {
    std::string Host;  // UTF-8
    uint16_t Port = 0;
};

// An empty record: the last send succeeded, or none was made.
ZQFailure NoFailure();

// The record of a failure of the SMTP client.
ZQFailure FailureOfClient(const ECSmtp& error, const FailureSession& session);

// The record of a failure that is not the client's: the host's arguments
// (ZQ_CAUSE_INPUT) or the library's own resources (ZQ_CAUSE_LOCAL).
ZQFailure FailureWithoutReply(uint32_t cause, const char* reason);

// The cause (ZQ_CAUSE_*) of a failure of the client.
uint32_t CauseOf(const ECSmtp& error);
