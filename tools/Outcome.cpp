#include "Outcome.h"

#include <cstdio>
#include <cstring>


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
    switch (code) {
#define ZQ_RESULT_CODE_MEANING(name, value, meaning) \
    case name:                                        \
        return meaning;
        ZQ_RESULT_CODES(ZQ_RESULT_CODE_MEANING)
#undef ZQ_RESULT_CODE_MEANING
    }
    return "unknown result code";
}

constexpr const char* kErrorMarker = "CEMail SendEMail Error: ";
constexpr const char* kLineNumField = ", LineNum = ";
constexpr const char* kInfoField = ", AdditionalInfo = ";

// The failure texts of the SMTP client, as its descriptions begin, and what
// each means for the user. A text that is a prefix covers a family.
struct KnownFailure {
    const char* idText;
    Cause cause;
    bool prefix;
};

constexpr KnownFailure kKnownFailures[] = {
    {"Invalid user login or password", Cause::AuthRefused, false},
    {"Bad login or password", Cause::AuthRefused, false},
    {"Server returned error after sending AUTH ", Cause::AuthRefused, true},
    {"Server returned error after sending MD5 DIGEST", Cause::AuthRefused, false},
    {"Server returned a bad digest MD5 response", Cause::AuthRefused, false},
    {"Undefined user login", Cause::AuthRefused, false},
    {"Undefined user password", Cause::AuthRefused, false},
    {"SSL problem", Cause::TlsFailed, false},
    {"Server returned error after sending STARTTLS", Cause::TlsFailed, false},
    {"The STARTTLS command is not supported by the server", Cause::TlsFailed, false},
    {"Unable to determine remote server", Cause::HostNotFound, false},
    {"Improper IPv4 address", Cause::HostNotFound, false},
    {"Function connect failed", Cause::ConnectionFailed, false},
    {"Server not responding", Cause::ConnectionFailed, false},
    {"Server returned error after sending MAIL FROM", Cause::AddressRefused, false},
    {"Server returned error after sending RCPT TO", Cause::AddressRefused, false},
    {"Server returned error after sending DATA", Cause::AddressRefused, false},
    {"Undefined mail sender", Cause::AddressRefused, false},
    {"Undefined at least one reciepent", Cause::AddressRefused, false},
    {"Undefined recipent mail", Cause::AddressRefused, false},
};

// The client's connect step has no text of its own for a refused or timed-out
// connection: its description reads "Undefined error id" with the socket
// error as "optVal = N" (Windows Sockets numbers), or with no detail at all
// when the wait ran out.
constexpr const char* kNoIdText = "Undefined error id";

struct SocketErrorWords {
    const char* optVal;
    const char* words;
};

constexpr SocketErrorWords kConnectErrors[] = {
    {"optVal = 10061", "the server refused the connection"},
    {"optVal = 10060", "the connection timed out"},
    {"optVal = 10065", "no route to the server"},
    {"optVal = 10051", "the network is unreachable"},
};

const char* CauseWords(Cause cause) {
    switch (cause) {
        case Cause::AuthRefused: return "authentication refused";
        case Cause::TlsFailed: return "TLS failed";
        case Cause::HostNotFound: return "host name not found";
        case Cause::ConnectionFailed: return "no connection";
        case Cause::AddressRefused: return "address refused";
        case Cause::TemporaryFailure: return "temporarily refused, try again later";
        default: return "sending failed";
    }
}

bool StartsWith(const std::string& text, const char* start) {
    return text.compare(0, std::strlen(start), start) == 0;
}

// The server's reply carried in a reply diagnostic ("RecvBuf = ..., SendBuf
// = ..."), line ends dropped; empty when there is none.
std::string ServerReply(const std::string& info) {
    const std::string open = "RecvBuf = ";
    const std::string close = ", SendBuf = ";
    const size_t begin = info.find(open);
    if (begin == std::string::npos) return "";
    const size_t from = begin + open.size();
    const size_t end = info.rfind(close);
    std::string reply = info.substr(from, end == std::string::npos || end < from ? std::string::npos
                                                                                 : end - from);
    std::string flat;
    for (char c : reply) {
        if (c == '\r') continue;
        if (c == '\n') {
            if (!flat.empty() && flat.back() != ' ') flat += ' ';
            continue;
        }
        flat += c;
    }
    while (!flat.empty() && flat.back() == ' ') flat.pop_back();
    return flat == "NULL" ? "" : flat;
}

// Undoes the logger's escaping of line breaks inside one record.
std::string Unescape(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
            plain += text[i + 1] == 'n' ? '\n' : '\r';
            ++i;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

constexpr const char* kTlsHint =
    " (check the certificate and the CA that should vouch for it (--cafile), the host name "
    "it was issued for, and whether the server wants TLS from the first byte, which zqmail "
    "uses on port 465 only)";

constexpr const char* kTlsProblemText = "SSL problem";

constexpr const char* kNoStartTlsText = "The STARTTLS command is not supported by the server";
constexpr const char* kNoStartTlsHint =
    " (the server offers no STARTTLS on this port: use port 465 if it wants TLS from the "
    "first byte, or drop --ssl)";

constexpr const char* kImplicitTlsHint =
    " (with --ssl on any port but 465 zqmail waits for the server's greeting and then asks "
    "for STARTTLS; a server that wants TLS from the first byte closes or stays silent "
    "instead: use port 465 for such a server)";

// The texts of a server that never greeted: it closed the connection, or the
// wait for its greeting ran out (no diagnostic, or the greeting's own row,
// command 0).
bool NoGreeting(const std::string& idText, const std::string& info) {
    const bool closedOrSilent =
        idText == "Server has closed the connection" || idText == "Server not responding";
    return closedOrSilent && (info == "NULL" || info.find(", command = 0,") != std::string::npos);
}

// The reply code a reply diagnostic begins with ("reply_code = NNN"); -1 when none.
int ReplyCode(const std::string& info) {
    const std::string field = "reply_code = ";
    if (info.compare(0, field.size(), field) != 0) return -1;
    int code = 0;
    size_t digits = 0;
    for (size_t i = field.size(); i < info.size() && digits < 3; ++i, ++digits) {
        if (info[i] < '0' || info[i] > '9') return -1;
        code = code * 10 + (info[i] - '0');
    }
    return digits == 3 ? code : -1;
}

}  // namespace

int ExitStatus(Cause cause) {
    switch (cause) {
        case Cause::Sent: return kExOk;
        case Cause::Usage: return kExUsage;
        case Cause::AddressRefused: return kExDataErr;
        case Cause::HostNotFound: return kExNoHost;
        case Cause::TlsFailed: return kExUnavailable;
        case Cause::ConnectionFailed: return kExTempFail;
        case Cause::TemporaryFailure: return kExTempFail;
        case Cause::AuthRefused: return kExNoPerm;
        case Cause::Software: break;
    }
    return kExSoftware;
}

std::string LastSendError(const std::string& log) {
    std::string last;
    size_t lineStart = 0;
    while (lineStart < log.size()) {
        size_t lineEnd = log.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = log.size();
        const std::string line = log.substr(lineStart, lineEnd - lineStart);
        const size_t marker = line.find(kErrorMarker);
        if (marker != std::string::npos) {
            std::string description = Unescape(line.substr(marker + std::strlen(kErrorMarker)));
            while (!description.empty() &&
                   (description.back() == '\n' || description.back() == '\r')) {
                description.pop_back();
            }
            last = description;
        }
        lineStart = lineEnd + 1;
    }
    return last;
}

Outcome ExplainSendError(const std::string& description, const SendContext& context) {
    const size_t idEnd = description.find(kLineNumField);
    const std::string idText = description.substr(0, idEnd);
    const size_t infoStart = description.find(kInfoField);
    const std::string info =
        infoStart == std::string::npos ? "" : description.substr(infoStart + std::strlen(kInfoField));

    Outcome outcome{Cause::Software, ""};
    std::string words = idText;
    if (idText == kNoIdText) {
        if (info == "NULL") {
            outcome.cause = Cause::ConnectionFailed;
            words = "the connection was not made in time";
        }
        for (const SocketErrorWords& known : kConnectErrors) {
            if (info.find(known.optVal) != std::string::npos) {
                outcome.cause = Cause::ConnectionFailed;
                words = known.words;
            }
        }
    } else {
        for (const KnownFailure& known : kKnownFailures) {
            if (known.prefix ? StartsWith(idText, known.idText) : idText == known.idText) {
                outcome.cause = known.cause;
                break;
            }
        }
    }
    // A failed handshake names OpenSSL's reason ("self-signed certificate").
    if (idText == kTlsProblemText && !info.empty() && info != "NULL") {
        words = idText + ": " + info;
    }
    const char* hint = outcome.cause == Cause::TlsFailed ? kTlsHint : "";
    if (idText == kNoStartTlsText) hint = kNoStartTlsHint;
    // A server that wants TLS at once does not greet a STARTTLS client.
    if (context.ssl && context.port != 465 && NoGreeting(idText, info)) {
        outcome.cause = Cause::TlsFailed;
        hint = kImplicitTlsHint;
    }
    // A 4xx reply to the envelope or DATA is temporary (greylisting, full
    // mailbox): the same mail may go through later.
    const int replyCode = ReplyCode(info);
    if (outcome.cause == Cause::AddressRefused && replyCode >= 400 && replyCode < 500) {
        outcome.cause = Cause::TemporaryFailure;
    }
    outcome.reason = std::string(CauseWords(outcome.cause)) + ": " + words;
    const std::string reply = ServerReply(info);
    if (!reply.empty()) outcome.reason += "; the server replied \"" + reply + "\"";
    outcome.reason += hint;
    // Unknown texts: the line number and diagnostic fields mean nothing to a user.
    if (outcome.cause == Cause::Software && words == idText) {
        outcome.reason = "sending failed: " + idText;
    }
    return outcome;
}

Outcome JudgeSend(ResultCode result, const std::string& log, const SendContext& context) {
    if (result == ZQ_OK) return {Cause::Sent, ""};
    if (result == ZQ_E_SEND_FAILED) {
        const std::string description = LastSendError(log);
        if (!description.empty()) return ExplainSendError(description, context);
        return {Cause::Software,
                "sending failed (the library logged no reason: is its logger module "
                "ZQCodeLog beside it?)"};
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    return {Cause::Software, std::string("the library returned ") + code + ": " + MeaningOf(result)};
}

}  // namespace zqmail
