// SPDX-License-Identifier: MIT
// How a run ended, as an exit status (sysexits, as msmtp uses them) and one
// line of reason. A failed delivery is judged by the library's failure
// record (EmailGetLastFailure): its cause chooses the status, its reason,
// the server's reply and its remedy make the line. No wording is matched.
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

// The tool's cause of a failure record's cause (ZQ_CAUSE_*).
Cause CauseOfRecord(const ZQFailure& record, const SendContext& context = {});

// The outcome of a send whose result code is `result`; after a failed
// delivery `record` is the library's failure record (cause 0 when the
// library gave none).
Outcome JudgeSend(ResultCode result, const ZQFailure& record, const SendContext& context = {});

}  // namespace zqmail
