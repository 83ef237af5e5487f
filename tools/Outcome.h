// SPDX-License-Identifier: MIT
// How a run ended, as an exit status (sysexits, as msmtp uses them) and one
// line of reason. A failed delivery is explained from the library's own
// "SendEMail Error" log line.
#pragma once

#include <cstdint>
#include <string>

#include "ZQEmail.h"

namespace zqmail {

enum class Cause {
    Sent,
    Usage,
    AddressRefused,
    HostNotFound,
    TlsFailed,
    Software,
    ConnectionFailed,
    AuthRefused,
    TemporaryFailure,
    ServiceUnavailable,
};

int ExitStatus(Cause cause);

struct Outcome {
    Cause cause = Cause::Sent;
    std::string reason;  // empty for Sent
};

// What the run asked for that a failure is judged by.
struct SendContext {
    bool ssl = false;
    int32_t port = 0;
};

// The step whose reply never came, from a debug transcript: "MAIL FROM",
// "the greeting", "the end of the message (the final dot)"...; empty when
// the transcript does not tell.
std::string UnansweredStep(const std::string& transcript);

// The outcome of a send whose result code is `result`, with `log` the lines
// the library logged during the send and `transcript` its debug output (what
// the client sent, and the server's reply lines marked "<-- "), which tells
// which step went unanswered.
Outcome JudgeSend(ResultCode result, const std::string& log, const SendContext& context = {},
                  const std::string& transcript = "");

// The description of the last "SendEMail Error" line in `log`, unescaped;
// empty when there is none.
std::string LastSendError(const std::string& log);

// The cause and the reason in words of one failure description.
Outcome ExplainSendError(const std::string& description, const SendContext& context = {},
                         const std::string& transcript = "");

}  // namespace zqmail
