// SPDX-License-Identifier: MIT
#include "Outcome.h"

#include <cstdio>
#include <cstring>
#include <vector>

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
    case name:                                       \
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
    {"Error in message body", Cause::AddressRefused, false},
    {"Undefined mail sender", Cause::AddressRefused, false},
    {"Undefined at least one reciepent", Cause::AddressRefused, false},
    {"Undefined recipent mail", Cause::AddressRefused, false},
};

// The client's connect step has no text of its own for a refused or timed-out
// connection: its description reads "Undefined error id" with the socket
// error as "optVal = N" (Windows Sockets numbers), or with no detail at all
// when the wait ran out.
constexpr const char* kNoIdText = "Undefined error id";

// The library's text when a token is set and the server offers no bearer mechanism.
constexpr const char* kAuthUnsupportedText = "AUTH LOGIN is not supported by the server";
constexpr const char* kNoBearerMechanismInfo = "the server offers neither OAUTHBEARER nor XOAUTH2";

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
        case Cause::AuthRefused:
            return "authentication refused";
        case Cause::TlsFailed:
            return "TLS failed";
        case Cause::HostNotFound:
            return "host name not found";
        case Cause::ConnectionFailed:
            return "no connection";
        case Cause::AddressRefused:
            return "address refused";
        case Cause::TemporaryFailure:
            return "temporarily refused, try again later";
        case Cause::ServiceUnavailable:
            return "service unavailable";
        default:
            return "sending failed";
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
    std::string reply =
        info.substr(from, end == std::string::npos || end < from ? std::string::npos : end - from);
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
// command 0), and the client's debug output shows no line of the server (a
// time-out or close at a later step, inside TLS too, is no such case).
bool NoGreeting(const std::string& idText, const std::string& info, const std::string& transcript) {
    const bool closedOrSilent =
        idText == "Server has closed the connection" || idText == "Server not responding";
    return closedOrSilent && (info == "NULL" || info.find(", command = 0,") != std::string::npos) &&
           UnansweredStep(transcript) == "the greeting";
}

// The exchange a failure belongs to, as far as the reply class decides the
// exit status.
enum class Step { Other, Greeting, Auth, MailFrom, RcptTo, Data, EndOfData };

Step StepOf(const std::string& idText, const std::string& info) {
    if (idText == "Server not responding" && info.find(", command = 0,") != std::string::npos) {
        return Step::Greeting;  // the greeting's row raises this on any other reply
    }
    if (idText == "Server returned error after sending MAIL FROM") return Step::MailFrom;
    if (idText == "Server returned error after sending RCPT TO") return Step::RcptTo;
    if (idText == "Server returned error after sending DATA") return Step::Data;
    if (idText == "Error in message body") return Step::EndOfData;
    if (StartsWith(idText, "Server returned error after sending AUTH ") ||
        idText == "Server returned error after sending MD5 DIGEST" ||
        idText == "Bad login or password" || idText == "Undefined xyz SMTP response") {
        return Step::Auth;
    }
    return Step::Other;
}

// The cause a reply of class 4xx or 5xx gives at `step`; `known` when the
// class does not decide it. 421 (the service closes) is temporary wherever it
// comes, AUTH included; any other refusal of AUTH stays a refused AUTH; 530 to
// MAIL FROM asks for authentication.
Cause CauseOfReply(Step step, int code, Cause known) {
    if (code == 421) return Cause::TemporaryFailure;
    if (step == Step::Auth) return known == Cause::Software ? Cause::AuthRefused : known;
    const bool temporary = code >= 400 && code < 500;
    const bool permanent = code >= 500 && code < 600;
    switch (step) {
        case Step::Greeting:
            if (temporary) return Cause::TemporaryFailure;
            if (permanent) return Cause::ServiceUnavailable;
            break;
        case Step::MailFrom:
            if (code == 530) return Cause::AuthRefused;
            [[fallthrough]];
        case Step::RcptTo:
        case Step::Data:
        case Step::EndOfData:
            if (temporary) return Cause::TemporaryFailure;
            if (permanent) return Cause::AddressRefused;
            break;
        default:
            break;
    }
    return known;
}

// What to call the failure of `step` in words, where the error's own text
// says it badly; `idText` otherwise.
std::string StepWords(Step step, const std::string& idText) {
    switch (step) {
        case Step::Greeting:
            return "the server refused the session in its greeting";
        case Step::EndOfData:
            return "the server refused the message after its end (the final dot)";
        default:
            return idText;
    }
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

Outcome ExplainSendError(const std::string& description, const SendContext& context,
                         const std::string& transcript) {
    const size_t idEnd = description.find(kLineNumField);
    const std::string idText = description.substr(0, idEnd);
    const size_t infoStart = description.find(kInfoField);
    const std::string info = infoStart == std::string::npos
                                 ? ""
                                 : description.substr(infoStart + std::strlen(kInfoField));

    Outcome outcome{Cause::Software, ""};
    std::string words = idText;
    std::string label;  // replaces the cause's own words where they would mislead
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
    // A token for a server that takes none: the token cannot be used there,
    // which is an authentication failure, and the library's words say why.
    if (idText == kAuthUnsupportedText && info == kNoBearerMechanismInfo) {
        outcome.cause = Cause::AuthRefused;
        words = info;
    }
    // A failed handshake names OpenSSL's reason ("self-signed certificate").
    if (idText == kTlsProblemText && !info.empty() && info != "NULL") {
        words = idText + ": " + info;
    }
    const char* hint = outcome.cause == Cause::TlsFailed ? kTlsHint : "";
    if (idText == kNoStartTlsText) hint = kNoStartTlsHint;
    const Step step = StepOf(idText, info);
    const int replyCode = ReplyCode(info);
    if (replyCode >= 0) {
        outcome.cause = CauseOfReply(step, replyCode, outcome.cause);
        words = StepWords(step, idText);
        if (step == Step::Data || step == Step::EndOfData) {
            if (outcome.cause == Cause::AddressRefused) label = "message refused";
        }
    } else if (idText == "Server not responding" && info == "NULL") {
        // The wait for a reply ran out: say for which command.
        const std::string unanswered = UnansweredStep(transcript);
        label = "timed out";
        words = unanswered.empty() ? "the server did not answer in time"
                                   : "the server sent no reply to " + unanswered + " in time";
    }
    // A server that wants TLS at once does not greet a STARTTLS client.
    if (context.ssl && context.port != 465 && NoGreeting(idText, info, transcript) &&
        replyCode < 0) {
        outcome.cause = Cause::TlsFailed;
        hint = kImplicitTlsHint;
        label.clear();
        words = idText;
    }
    const std::string reply = ServerReply(info);
    const std::string replied = reply.empty() ? "" : "; the server replied \"" + reply + "\"";
    // Unknown texts: the line number and diagnostic fields mean nothing to a user.
    if (outcome.cause == Cause::Software && words == idText) {
        outcome.reason = "sending failed: " + idText + replied;
        return outcome;
    }
    outcome.reason = (label.empty() ? std::string(CauseWords(outcome.cause)) : label) + ": " +
                     words + replied + hint;
    return outcome;
}

std::string UnansweredStep(const std::string& transcript) {
    // The texts of the client, split into lines; the server's lines begin "<-- ".
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < transcript.size()) {
        size_t end = transcript.find('\n', from);
        if (end == std::string::npos) end = transcript.size();
        std::string line = transcript.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!StartsWith(line, "TLS: ")) lines.push_back(line);
        from = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) return "the greeting";
    const std::string& last = lines.back();
    if (StartsWith(last, "<-- ")) {
        // Answered; what followed is a line the output never shows: an AUTH answer.
        for (size_t i = lines.size(); i-- > 0;) {
            if (StartsWith(lines[i], "AUTH ")) return "the AUTH answer";
            if (!StartsWith(lines[i], "<-- ")) break;
        }
        return "";
    }
    if (last == ".") return "the end of the message (the final dot)";
    static const char* const kCommands[] = {"MAIL FROM", "RCPT TO",  "DATA", "EHLO",
                                            "HELO",      "STARTTLS", "QUIT"};
    for (const char* command : kCommands) {
        if (StartsWith(last, command)) return command;
    }
    if (StartsWith(last, "AUTH ")) return last.substr(0, last.find(' ', 5));
    return "the message text";
}

Outcome JudgeSend(ResultCode result, const std::string& log, const SendContext& context,
                  const std::string& transcript) {
    if (result == ZQ_OK) return {Cause::Sent, ""};
    if (result == ZQ_E_SEND_FAILED) {
        const std::string description = LastSendError(log);
        if (!description.empty()) return ExplainSendError(description, context, transcript);
        return {Cause::Software,
                "sending failed (the library logged no reason: is its logger module "
                "ZQCodeLog beside it?)"};
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    return {Cause::Software,
            std::string("the library returned ") + code + ": " + MeaningOf(result)};
}

}  // namespace zqmail
