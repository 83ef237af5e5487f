// SPDX-License-Identifier: MIT
#include "Outcome.h"

#include <cstdio>

#include "unicode/Unicode.h"

namespace zqmail {

namespace {

// sysexits.h values, spelled out so that every platform agrees.
constexpr int kExOk = 0;
constexpr int kExUsage = 64;
constexpr int kExDataErr = 65;
constexpr int kExNoHost = 68;
constexpr int kExUnavailable = 69;
constexpr int kExSoftware = 70;
constexpr int kExTempFail = 75;
constexpr int kExNoPerm = 77;

// What each result code means, from the public header's one list.
const char* MeaningOf(ResultCode code) {
    // Each entry of the header's list expands to one `case`, so a code added there gets its text
    // here without an edit.
    switch (code) {
#define ZQ_RESULT_CODE_MEANING(name, value, meaning) \
    case name:                                       \
        return meaning;
        ZQ_RESULT_CODES(ZQ_RESULT_CODE_MEANING)
#undef ZQ_RESULT_CODE_MEANING
    }
    // The code comes from a library loaded at run time, so it may be one the list does not have.
    return "unknown result code";
}

constexpr const char* kImplicitTlsHint =
    " (with --ssl on any port but 465 zqmail waits for the server's greeting and then asks "
    "for STARTTLS; a server that wants TLS from the first byte closes or stays silent "
    "instead: use port 465 for such a server)";

// A server that wants TLS at once neither greets a STARTTLS client nor
// answers it: it closes, or stays silent.
bool ImplicitTlsServerOnAnotherPort(const ZQFailure& record, const SendContext& context) {
    // All conditions must hold, and a default SendContext never matches because its `ssl` is
    // false. Example: --ssl with port 587 and a timeout at the greeting with reply code 0 matches;
    // the same timeout on port 465 does not.
    return context.ssl && context.port != 465 && record.step == ZQ_STEP_GREETING &&
           record.reply_code == 0 &&
           (record.cause == ZQ_CAUSE_TIMEOUT || record.cause == ZQ_CAUSE_PROTOCOL);
}

// The server's reply on one line: its lines joined by blanks.
std::string FlatReply(const ZQFailure& record) {
    std::string reply = unicode::Utf16ToUtf8(record.server_reply);
    // A reply of "550-no" and "550 such user" becomes "550-no 550 such user", which keeps the
    // reason on one line.
    for (char& c : reply) {
        if (c == '\n') c = ' ';
    }
    return reply;
}

}  // namespace

int ExitStatus(Cause cause) {
    // There is no `default`, so a compiler can warn when a new Cause lacks a status. Software, and
    // any value outside the enum, ends at the return below.
    switch (cause) {
        case Cause::Sent:
            return kExOk;
        case Cause::Usage:
            return kExUsage;
        case Cause::AddressRefused:
            return kExDataErr;
        case Cause::HostNotFound:
            return kExNoHost;
        case Cause::TlsFailed:
            return kExUnavailable;
        case Cause::ConnectionFailed:
            return kExTempFail;
        case Cause::TemporaryFailure:
            return kExTempFail;
        case Cause::AuthRefused:
            return kExNoPerm;
        case Cause::ServiceUnavailable:
            return kExUnavailable;
        case Cause::Software:
            break;
    }
    return kExSoftware;
}

Cause CauseOfRecord(const ZQFailure& record, const SendContext& context) {
    // Tested before the switch, which would file the same record under its bare cause: a timeout
    // would give TemporaryFailure (status 75) and a protocol error Software (70), where TlsFailed
    // gives 69.
    if (ImplicitTlsServerOnAnotherPort(record, context)) return Cause::TlsFailed;
    switch (record.cause) {
        case ZQ_CAUSE_INPUT:
        case ZQ_CAUSE_SENDER_REFUSED:
        case ZQ_CAUSE_RECIPIENT_REFUSED:
        case ZQ_CAUSE_MESSAGE_REFUSED:
        case ZQ_CAUSE_SMTPUTF8_REQUIRED:
            return Cause::AddressRefused;
        case ZQ_CAUSE_HOST_NOT_FOUND:
            return Cause::HostNotFound;
        case ZQ_CAUSE_CONNECT:
            return Cause::ConnectionFailed;
        case ZQ_CAUSE_TIMEOUT:
        case ZQ_CAUSE_TRY_LATER:
            return Cause::TemporaryFailure;
        case ZQ_CAUSE_TLS:
            return Cause::TlsFailed;
        case ZQ_CAUSE_UNAVAILABLE:
            return Cause::ServiceUnavailable;
        case ZQ_CAUSE_AUTH_REFUSED:
        case ZQ_CAUSE_AUTH_UNAVAILABLE:
        case ZQ_CAUSE_AUTH_REQUIRED:
            return Cause::AuthRefused;
        // Takes ZQ_CAUSE_PROTOCOL, ZQ_CAUSE_NONE and any cause this tool does not know.
        default:
            return Cause::Software;
    }
}

Outcome JudgeSend(ResultCode result, const ZQFailure& record, const SendContext& context) {
    if (result == ZQ_OK) return {Cause::Sent, ""};
    // The record is consulted only for ZQ_E_SEND_FAILED; other codes can come from steps before
    // the send, where no record was read.
    if (result != ZQ_E_SEND_FAILED) {
        // "0x", eight digits and the NUL take 11 of the 16 bytes.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
        return {Cause::Software,
                std::string("the library returned ") + code + ": " + MeaningOf(result)};
    }
    // Without this check an empty record would also end as Software, but with an empty reason.
    if (record.cause == ZQ_CAUSE_NONE) {
        return {Cause::Software, "sending failed (the library gave no failure record)"};
    }
    // The line grows in a fixed order: reason, reply, TLS hint, remedy, with empty parts left out.
    // Reason "refused", reply "550 no" and remedy "check the address" give: refused; the server
    // replied "550 no"; check the address.
    Outcome outcome{CauseOfRecord(record, context), unicode::Utf16ToUtf8(record.reason)};
    const std::string reply = FlatReply(record);
    if (!reply.empty()) outcome.reason += "; the server replied \"" + reply + "\"";
    if (ImplicitTlsServerOnAnotherPort(record, context)) outcome.reason += kImplicitTlsHint;
    const std::string remedy = unicode::Utf16ToUtf8(record.remedy);
    if (!remedy.empty()) outcome.reason += "; " + remedy;
    return outcome;
}

}  // namespace zqmail
