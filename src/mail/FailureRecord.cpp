// SPDX-License-Identifier: MIT
#include "mail/FailureRecord.h"

#include <algorithm>

#include "mail/KnownRemedies.h"
#include "platform/Platform.h"
#include "smtp/ECSmtp.h"
#include "unicode/Unicode.h"

namespace {

// Turns the error of a failed SMTP session into the ZQFailure record kept for the host.
// FailureOfClient first settles one cause through CauseOf, then lets that cause choose the
// sentence built by Reason and, together with the reply's details, the remedy looked up by
// KnownRemedy. Refused replies and failures without a reply take separate paths to a cause, and
// the wording helpers follow the same split. FailureWithoutReply serves callers that already know
// the cause and the sentence. Nothing is kept between calls: each builder returns a fresh record
// by value.
bool IsTemporary(int32_t code) { return code >= 400 && code < 500; }
bool IsPermanent(int32_t code) { return code >= 500 && code < 600; }

// The cause a refusal (a 4xx or 5xx reply) gives at `step`: 421, the
// service closing, is temporary wherever it comes; any other refusal of AUTH
// is a refused login.
uint32_t CauseOfRefusal(uint32_t step, int32_t code) {
    if (code == 421) return ZQ_CAUSE_TRY_LATER;
    // Tested before the 4xx class, so a 454 to AUTH counts as a refused login and not as a
    // temporary refusal; with the two lines swapped it would become ZQ_CAUSE_TRY_LATER.
    if (step == ZQ_STEP_AUTH) return ZQ_CAUSE_AUTH_REFUSED;
    if (IsTemporary(code)) return ZQ_CAUSE_TRY_LATER;
    // A code outside 4xx and 5xx, such as a 250 where the client expected something else, is no
    // refusal but a broken dialogue. Past this line the code is 5xx.
    if (!IsPermanent(code)) return ZQ_CAUSE_PROTOCOL;
    switch (step) {
        case ZQ_STEP_GREETING:
            return ZQ_CAUSE_UNAVAILABLE;
        case ZQ_STEP_STARTTLS:
            return ZQ_CAUSE_TLS;
        case ZQ_STEP_MAIL_FROM:
            // 530 is SMTP's "authentication required", so the sender address is not at fault; a
            // 550 at the same step does refuse the sender.
            return code == 530 ? ZQ_CAUSE_AUTH_REQUIRED : ZQ_CAUSE_SENDER_REFUSED;
        case ZQ_STEP_RCPT_TO:
            return ZQ_CAUSE_RECIPIENT_REFUSED;
        case ZQ_STEP_DATA:
        case ZQ_STEP_MESSAGE:
            return ZQ_CAUSE_MESSAGE_REFUSED;
        default:
            return ZQ_CAUSE_PROTOCOL;
    }
}

// The cause of a failure without a reply, from its identifier.
uint32_t CauseOfId(int32_t id, const SmtpFailure& failure) {
    switch (id) {
        case ERR_RESOLVE_SERVER:
            // The resolver could not be asked: the name may well exist.
            return failure.SystemError == platform::WSATRY_AGAIN ? ZQ_CAUSE_TRY_LATER
                                                                 : ZQ_CAUSE_HOST_NOT_FOUND;
        case ERR_CONNECT_TIMEOUT:
        case ERR_SERVER_NOT_RESPONDING:
            return ZQ_CAUSE_TIMEOUT;
        case ERR_CONNECT_FAILED:
            return ZQ_CAUSE_CONNECT;
        case ERR_SELECT_FAILED:
            // A failed wait while connecting means that no connection was made; at a later step
            // the session had already begun, so it counts as a broken dialogue.
            return failure.Step == ZQ_STEP_CONNECT ? ZQ_CAUSE_CONNECT : ZQ_CAUSE_PROTOCOL;
        case ERR_TLS:
            return ZQ_CAUSE_TLS;
        case ERR_STARTTLS_UNSUPPORTED:
            return ZQ_CAUSE_TLS;
        case ERR_AUTH_LOGIN_UNSUPPORTED:
            return ZQ_CAUSE_AUTH_UNAVAILABLE;
        case ERR_CONNECTION_CLOSED:
        case ERR_SEND_FAILED:
        case ERR_RECV_FAILED:
        case ERR_UNDEFINED_RESPONSE:
        case ERR_DIGEST_BAD_RESPONSE:
            return ZQ_CAUSE_PROTOCOL;
        case ERR_NO_SENDER:
        case ERR_NO_RECIPIENTS:
        case ERR_NO_RECIPIENT_ADDRESS:
        case ERR_NO_LOGIN:
        case ERR_NO_PASSWORD:
        case ERR_MESSAGE_TOO_BIG:
        case ERR_DATA_BLOCK:
            return ZQ_CAUSE_INPUT;
        // An identifier without a case above ends here and is worded by Reason's default branch,
        // so a new one that deserves its own cause needs a case.
        default:
            return ZQ_CAUSE_LOCAL;
    }
}

// How a step is named in a sentence.
const char* StepWords(uint32_t step) {
    // The phrases are set in the middle of a sentence, after "the server refused ", "no reply to "
    // or "(at ", so they carry their own article and no closing punctuation.
    switch (step) {
        case ZQ_STEP_RESOLVE:
            return "the name lookup";
        case ZQ_STEP_CONNECT:
            return "the connection";
        case ZQ_STEP_GREETING:
            return "the greeting";
        case ZQ_STEP_EHLO:
            return "EHLO";
        case ZQ_STEP_STARTTLS:
            return "STARTTLS";
        case ZQ_STEP_TLS_HANDSHAKE:
            return "the TLS handshake";
        case ZQ_STEP_AUTH:
            return "AUTH";
        case ZQ_STEP_MAIL_FROM:
            return "MAIL FROM";
        case ZQ_STEP_RCPT_TO:
            return "RCPT TO";
        case ZQ_STEP_DATA:
            return "DATA";
        case ZQ_STEP_MESSAGE:
            return "the end of the message (the final dot)";
        case ZQ_STEP_QUIT:
            return "QUIT";
        default:
            return "the session";
    }
}

// "the server refused ..." for a reply that refused `step`.
std::string Refusal(uint32_t step, const std::string& address) {
    switch (step) {
        case ZQ_STEP_GREETING:
            return "the server refused the session in its greeting";
        case ZQ_STEP_MAIL_FROM:
            return "the server refused the sender " + address;
        case ZQ_STEP_RCPT_TO:
            return "the server refused the recipient " + address;
        case ZQ_STEP_MESSAGE:
            return "the server refused the message after its end (the final dot)";
        // A 5xx to DATA, for example, gives "the server refused DATA".
        default:
            return std::string("the server refused ") + StepWords(step);
    }
}

std::string Where(const FailureSession& session) {
    return session.Host + " port " + std::to_string(session.Port);
}

// The words of a connection that was not made, from the socket error.
std::string ConnectWords(int32_t error, const FailureSession& session) {
    // This timeout is one the system reported as the socket error of a failed connection; a
    // failure whose cause is ZQ_CAUSE_TIMEOUT is worded in Reason and does not come here.
    switch (error) {
        case platform::WSAECONNREFUSED:
            return "the server refused the connection at " + Where(session);
        case platform::WSAETIMEDOUT:
            return "the connection to " + Where(session) + " timed out";
        case platform::WSAEHOSTUNREACH:
            return "no route to " + Where(session);
        case platform::WSAENETUNREACH:
            return "the network is unreachable for " + Where(session);
        default:
            return "the connection to " + Where(session) + " failed";
    }
}

// The placeholder text counts as no information, so it does not end up inside a sentence shown to
// the user.
bool HasInfo(const std::string& info) { return !info.empty() && info != kNoAdditionalInfo; }

// The cause is passed in, not worked out again, so the sentence agrees with the record's cause
// field.
std::string Reason(const ECSmtp& error, uint32_t cause, const FailureSession& session) {
    const SmtpFailure& failure = error.Failure();
    const std::string& info = error.AdditionalInfo();
    // The same test as in CauseOf. ZQ_CAUSE_TLS and ZQ_CAUSE_PROTOCOL can arise with or without a
    // reply, and this decides between naming the refused step and naming the client's error.
    const bool replied = failure.ReplyCode != 0;
    switch (cause) {
        case ZQ_CAUSE_INPUT:
            return "invalid input: " + error.IdText() + (HasInfo(info) ? ": " + info : "");
        case ZQ_CAUSE_HOST_NOT_FOUND:
            return "host name not found: " + Where(session);
        case ZQ_CAUSE_CONNECT:
            return "no connection: " + ConnectWords(failure.SystemError, session);
        case ZQ_CAUSE_TIMEOUT:
            // Neither the connection nor the greeting answers a command, so "no reply to" would
            // not fit them; a timeout at DATA reads "the server sent no reply to DATA in time".
            if (failure.Step == ZQ_STEP_CONNECT) {
                return "timed out: the connection to " + Where(session) + " was not made in time";
            }
            if (failure.Step == ZQ_STEP_GREETING) {
                return "timed out: the server sent no greeting in time";
            }
            return std::string("timed out: the server sent no reply to ") +
                   StepWords(failure.Step) + " in time";
        case ZQ_CAUSE_TLS:
            if (replied) return "TLS failed: " + Refusal(failure.Step, failure.Address);
            return "TLS failed: " + error.IdText() + (HasInfo(info) ? ": " + info : "");
        case ZQ_CAUSE_UNAVAILABLE:
            return "service unavailable: " + Refusal(failure.Step, failure.Address);
        case ZQ_CAUSE_AUTH_REFUSED:
            return "authentication refused: " + error.IdText();
        case ZQ_CAUSE_AUTH_UNAVAILABLE:
            // Here the additional text replaces the identifier's text, where the TLS and input
            // sentences append it.
            return "authentication unavailable: " + (HasInfo(info) ? info : error.IdText());
        case ZQ_CAUSE_AUTH_REQUIRED:
            return "authentication required: the server wants a login before MAIL FROM";
        case ZQ_CAUSE_SENDER_REFUSED:
        case ZQ_CAUSE_RECIPIENT_REFUSED:
            return "address refused: " + Refusal(failure.Step, failure.Address);
        case ZQ_CAUSE_MESSAGE_REFUSED:
            return "message refused: " + Refusal(failure.Step, failure.Address);
        case ZQ_CAUSE_TRY_LATER:
            // No server has spoken during a name lookup, so it cannot be worded as a refusal.
            if (failure.Step == ZQ_STEP_RESOLVE) {
                return "temporary failure in name resolution: " + Where(session);
            }
            return "temporarily refused, try again later: " +
                   Refusal(failure.Step, failure.Address);
        // Neither CauseOfRefusal nor CauseOfId yields this cause; it arrives only when the client
        // set it itself.
        case ZQ_CAUSE_SMTPUTF8_REQUIRED:
            return "address refused: " + (HasInfo(info) ? info : error.IdText());
        case ZQ_CAUSE_PROTOCOL:
            if (replied) return "sending failed: " + Refusal(failure.Step, failure.Address);
            return "sending failed: " + error.IdText() +
                   (failure.Step != ZQ_STEP_NONE
                        ? std::string(" (at ") + StepWords(failure.Step) + ")"
                        : std::string());
        default:
            return "sending failed: " + error.IdText();
    }
}

// Copies UTF-8 text into a UTF-16 field, cut at a whole character so that
// the field keeps its NUL.
template <size_t units>
void CopyText(char16_t (&field)[units], const std::string& text) {
    const std::u16string wide = unicode::Utf8ToUtf16(text);
    size_t count = std::min(wide.size(), units - 1);
    // Only a text that was really cut can lose half of a surrogate pair. With a field of 8 units
    // and a text of 10, count is 7; if unit 6 is a high surrogate, its partner is cut off, so 6
    // units are copied. The test for 0 keeps the index from wrapping.
    if (count > 0 && count < wide.size() && unicode::IsHighSurrogate(wide[count - 1])) --count;
    std::copy_n(wide.data(), count, field);
    field[count] = u'\0';
}

// The texts the server sent, as UTF-8 (a byte outside it as U+FFFD).
std::string ServerText(const std::string& text) {
    std::string valid;
    unicode::AppendAsValidUtf8(valid, text.data(), text.size());
    return valid;
}

}  // namespace

// Value-initialised, so numbers are 0 and texts are empty; both builders start here, and a field
// they leave alone reads as absent.
ZQFailure NoFailure() {
    ZQFailure record{};
    record.size = sizeof(ZQFailure);
    return record;
}

// The client's own verdict wins, then the server's reply, then the error identifier. A reply
// therefore outranks the identifier: ERR_TLS with a 421 is ZQ_CAUSE_TRY_LATER, not ZQ_CAUSE_TLS.
uint32_t CauseOf(const ECSmtp& error) {
    const SmtpFailure& failure = error.Failure();
    if (failure.Cause != ZQ_CAUSE_NONE) return failure.Cause;
    if (failure.ReplyCode != 0) return CauseOfRefusal(failure.Step, failure.ReplyCode);
    return CauseOfId(error.ErrorId(), failure);
}

// The cause must be set before the reason and the facts, which both read it.
ZQFailure FailureOfClient(const ECSmtp& error, const FailureSession& session) {
    const SmtpFailure& failure = error.Failure();
    ZQFailure record = NoFailure();
    record.cause = CauseOf(error);
    record.step = failure.Step;
    record.reply_code = failure.ReplyCode;
    CopyText(record.enhanced_status, failure.EnhancedStatus);
    CopyText(record.server_reply, ServerText(failure.ReplyText));
    CopyText(record.reason, ServerText(Reason(error, record.cause, session)));
    CopyText(record.address, failure.Address);

    FailureFacts facts;
    facts.Cause = record.cause;
    facts.Step = failure.Step;
    facts.ReplyCode = failure.ReplyCode;
    facts.EnhancedStatus = failure.EnhancedStatus;
    // The remedy lookup gets the whole texts, not the record's fields, which may be cut; the line
    // break keeps the last word of one text apart from the first of the next.
    facts.Words = failure.ReplyText + "\n" + failure.Detail;
    // OpenSSL's reason for a failed handshake is the additional text.
    if (record.cause == ZQ_CAUSE_TLS) facts.Words += "\n" + error.AdditionalInfo();
    facts.Port = session.Port;
    // Taken from the socket error because ZQ_CAUSE_CONNECT also covers unreachable hosts and
    // networks.
    facts.ConnectionRefused = failure.SystemError == platform::WSAECONNREFUSED;
    if (const char* remedy = KnownRemedy(facts)) CopyText(record.remedy, remedy);
    return record;
}

// The step and reply code stay 0. The reason must not be null, since a std::string is built from
// it.
ZQFailure FailureWithoutReply(uint32_t cause, const char* reason) {
    ZQFailure record = NoFailure();
    record.cause = cause;
    CopyText(record.reason, reason);
    return record;
}
