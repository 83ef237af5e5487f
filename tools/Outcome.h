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

// The outcome of a send whose result code is `result`, with `log` the lines
// the library logged during the send.
Outcome JudgeSend(ResultCode result, const std::string& log, const SendContext& context = {});

// The description of the last "SendEMail Error" line in `log`, unescaped;
// empty when there is none.
std::string LastSendError(const std::string& log);

// The cause and the reason in words of one failure description.
Outcome ExplainSendError(const std::string& description, const SendContext& context = {});

}  // namespace zqmail
