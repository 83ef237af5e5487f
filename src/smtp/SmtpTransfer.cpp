// SPDX-License-Identifier: MIT
// The mail transaction: MAIL FROM, RCPT TO per recipient, DATA, the header,
// the body in SMTP data form and the end-of-data marker.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "codec/QuotedPrintable.h"
#include "smtp/CSmtp.h"
#include "smtp/WideScan.h"
#include "unicode/AsciiRuns.h"
#include "unicode/AsciiText.h"
#include "unicode/Unicode.h"

namespace {

// An address goes between angle brackets of a command line: a bracket or a
// control character in it would end the path early and let the rest become
// ESMTP parameters or another command.
// The test runs on the address as given: the setters drop CR and LF from
// what they store, which would join "a@x.test" CR LF "DATA" into another
// mailbox, so they note a control character before they do.
bool IsSafeAddress(const std::string& address, bool hadControl) {
    if (hadControl) {
        return false;
    }
    for (const char c : address) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '<' || c == '>' || u < 0x20 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

const char* const kUnsafeAddressReason = "address holds '<', '>' or a control character";

void RefuseUnsafeRecipients(const std::vector<Recipient>& list, const char* listName) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (!IsSafeAddress(list[i].Mail, list[i].MailHadControl)) {
            THROW_SMTP(ERR_NO_RECIPIENT_ADDRESS, std::string(listName) + " recipient " +
                                                     std::to_string(i + 1) + ": " +
                                                     kUnsafeAddressReason);
        }
    }
}

// An address with a byte above 0x7F is UTF-8 beyond ASCII (the mail service
// converts such addresses to UTF-8).
bool IsInternationalAddress(const std::string& address) { return HasNonAsciiByte(address); }

bool HasInternationalAddress(const std::vector<Recipient>& list) {
    for (const Recipient& recipient : list) {
        if (IsInternationalAddress(recipient.Mail)) {
            return true;
        }
    }
    return false;
}

std::string NeedsSmtpUtf8Reason(const std::string& address) {
    return "address " + address + " needs SMTPUTF8, which the server does not offer";
}

// The first CR or LF in [at, end), or end, many bytes at a time.
const char* NextLineBreak(const char* at, const char* end) {
    return unicode::FindLineBreak(at, end);
}

// Body texts are quoted-printable encoded in pieces of this size, so the
// encoded form never exists whole.
constexpr size_t kEncodePieceBytes = 4096;

// The end-of-data marker. The body ends with a line break already (one is
// added when the host's body lacks it), so the period begins a line of its
// own and the body arrives as the host gave it.
constexpr char kEndOfData[] = ".\r\n";

bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

// The QUIT that follows the final dot in one write when commands are pipelined.
constexpr char kQuitLine[] = "QUIT\r\n";

// RFC 5322: a line of the message holds at most 998 octets before its CR LF;
// servers refuse longer ones or cut them.
constexpr size_t kMaxMessageLine = 998;

// True when a line of `text`, counted between line breaks, exceeds the limit.
bool HasOverlongLine(const std::string& text) {
    const char* at = text.data();
    const char* const end = at + text.size();
    for (;;) {
        const char* lineBreak = NextLineBreak(at, end);
        if (static_cast<size_t>(lineBreak - at) > kMaxMessageLine) {
            return true;
        }
        if (lineBreak == end) {
            return false;
        }
        at = lineBreak + 1;
    }
}

// The UTF-8 octets of units [begin, end) of a line.
size_t Utf8Octets(const char16_t* text, size_t begin, size_t end) {
    size_t octets = 0;
    for (size_t at = begin; at < end;) {
        octets += unicode::Utf8Length(unicode::NextCodePoint(text, end, at));
    }
    return octets;
}

// No unit takes more than three UTF-8 octets (a surrogate pair takes four
// for two), so only a line longer than this can exceed the limit.
constexpr size_t kUnitsSurelyWithinLimit = kMaxMessageLine / 3;

// One pass over NUL-terminated UTF-16 text for its length, the line test and
// the 8-bit test: lines too short to exceed the limit are passed over many
// units at a time, whatever ends them, and a unit above 0x7F is noted on the
// way; only a longer line has its octets counted.
WideScan ScanWideText(const char16_t* text) {
    return ScanWideTextUsing(unicode::SkipShortLines, unicode::FindLineEnd, text);
}

// What MAIL FROM declares besides the sender (RFC 5321 section 4.1.2
// mail-parameters), in the order they are written.
struct MailFromParameters {
    bool EightBitBody = false;  // RFC 6152 BODY=8BITMIME
    bool SmtpUtf8 = false;      // RFC 6531 SMTPUTF8, for addresses beyond ASCII
};

std::string MailFromLine(const std::string& address, const MailFromParameters& parameters) {
    std::string line = "MAIL FROM:<" + address + ">";
    if (parameters.EightBitBody) {
        line += " BODY=8BITMIME";
    }
    if (parameters.SmtpUtf8) {
        line += " SMTPUTF8";
    }
    return line + "\r\n";
}

// The data form of UTF-16 text is written into DataBuf in steps: a line
// break (two bytes), a character beyond ASCII (at most four), or a doubled
// period and at least one byte of an ASCII run. Room for a step is made
// before it, and a transmission leaves DataBuf with room for many.
constexpr size_t kMostBytesPerStep = 4;
constexpr size_t kWideDataFormRoom = 256;

// UTF-16 entries are converted in pieces of this many units.
constexpr size_t kConvertPieceUnits = 4096;

}  // namespace

WideScan ScanWideTextUsing(unicode::ShortLinesKernel skipShortLines,
                           unicode::LineEndKernel findLineEnd, const char16_t* text) {
    WideScan scan{0, false, false};
    if (text == nullptr) {
        return scan;
    }
    const char16_t* at = text;
    for (;;) {
        at = skipShortLines(at, kUnitsSurelyWithinLimit, &scan.EightBit);
        if (*at != u'\0') {
            // A line that may exceed the limit: its octets are counted.
            const char16_t* const lineStart = at;
            at = findLineEnd(at, &scan.EightBit);
            if (!scan.Overlong) {
                const size_t begin = static_cast<size_t>(lineStart - text);
                scan.Overlong =
                    Utf8Octets(text, begin, static_cast<size_t>(at - text)) > kMaxMessageLine;
            }
        }
        if (*at == u'\0') {
            scan.Units = static_cast<size_t>(at - text);
            return scan;
        }
        ++at;
    }
}

// Here rather than with the other setters: the entry is scanned once, as the
// transfer needs it, for its length and for the quoted-printable choice.
void CSmtp::AddBodyLine(const char16_t* text) {
    const WideScan scan = ScanWideText(text);
    BodyEntry entry;
    entry.Wide = text;
    entry.WideUnits = scan.Units;
    entry.WideOverlong = scan.Overlong;
    entry.WideEightBit = scan.EightBit;
    BodyLines.push_back(std::move(entry));
}

void CSmtp::QueueDataForm(const char* text, size_t length, DataFormState& state,
                          const SmtpCommandEntry* row) {
    if (length == 0) {
        return;
    }
    const char* at = text;
    const char* const end = text + length;
    // A CR LF split between two pieces is one line break.
    if (state.AfterCr && *at == '\n') {
        ++at;
    }
    state.AfterCr = false;
    while (at < end) {
        const char* lineBreak = NextLineBreak(at, end);
        if (lineBreak > at) {
            if (state.LineStart && *at == '.') {
                AppendToDataBuf(".", 1, row);
            }
            AppendToDataBuf(at, static_cast<size_t>(lineBreak - at), row);
            state.LineStart = false;
        }
        if (lineBreak == end) {
            return;
        }
        AppendToDataBuf("\r\n", 2, row);
        state.LineStart = true;
        if (*lineBreak == '\r') {
            if (lineBreak + 1 == end) {
                state.AfterCr = true;
                return;
            }
            if (lineBreak[1] == '\n') {
                ++lineBreak;
            }
        }
        at = lineBreak + 1;
    }
}

void CSmtp::QueueWideDataForm(const char16_t* text, size_t units, const SmtpCommandEntry* row) {
    bool lineStart = true;
    size_t at = 0;
    while (at < units) {
        char* out = DataBufRoom(kWideDataFormRoom, row);
        char* const end = DataBufEnd();
        // The furthest byte an ASCII run has written (its blocks go past it).
        char* written = out;
        while (at < units && static_cast<size_t>(end - out) >= kMostBytesPerStep) {
            const char16_t unit = text[at];
            if (unit == u'\r' || unit == u'\n') {
                // CR LF, a lone CR and a lone LF all end a line as CR LF.
                out[0] = '\r';
                out[1] = '\n';
                out += 2;
                ++at;
                if (unit == u'\r' && at < units && text[at] == u'\n') {
                    ++at;
                }
                lineStart = true;
            } else if (unit < 0x80) {
                if (lineStart && unit == u'.') {
                    *out++ = '.';
                }
                lineStart = false;
                if (at + 1 < units && text[at + 1] >= 0x80) {
                    // One unit between others, as a space between words.
                    *out++ = static_cast<char>(unit);
                    ++at;
                    continue;
                }
                const size_t room = static_cast<size_t>(end - out);
                const size_t run =
                    unicode::CopyAsciiLine(text + at, std::min(units - at, room), out);
                written = std::max(written, out + std::min(units - at, room));
                out += run;
                at += run;
            } else {
                lineStart = false;
                // Text below U+0800 (ASCII among it) in blocks, then what
                // stopped it if that is a character of three or four bytes.
                size_t bytes = 0;
                const size_t given = std::min(units - at, static_cast<size_t>(end - out) / 2);
                const size_t run = unicode::EncodeBelowU0800(text + at, given, out, &bytes);
                written = std::max(written, out + 2 * given);
                if (run > 0) {
                    out += bytes;
                    at += run;
                } else if (text[at] >= 0x800) {
                    out += unicode::EncodeNextAsUtf8(text, units, at, out);
                }
            }
        }
        DataBufFilledTo(out, std::max(out, written));
    }
}

bool CSmtp::BodyEntry::EndsInLineBreak() const {
    if (Wide != nullptr) {
        return WideUnits > 0 && IsLineBreak(Wide[WideUnits - 1]);
    }
    return !Text.empty() && IsLineBreak(static_cast<char16_t>(Text.back()));
}

void CSmtp::QueueBodyEntry(const BodyEntry& entry, bool quotedPrintable, bool last,
                           const SmtpCommandEntry* row) {
    // Every entry is a line of its own; the last one ends the body, which
    // gains a line break only when it has none (the encoded form of a text
    // ends in one exactly when the text does).
    const bool endsLine = !last || !entry.EndsInLineBreak();
    DataFormState state;
    QuotedPrintableEncoder encoder;
    std::string encoded;
    // One piece of the entry's UTF-8 text: in data form, or first encoded
    // (the encoded lines are short and end in CR LF, and the data form still
    // doubles their leading periods).
    auto queue = [&](const char* text, size_t length) {
        if (!quotedPrintable) {
            QueueDataForm(text, length, state, row);
            return;
        }
        for (size_t offset = 0; offset < length; offset += kEncodePieceBytes) {
            encoded.clear();
            encoder.Encode(text + offset, std::min(kEncodePieceBytes, length - offset), encoded);
            QueueDataForm(encoded.data(), encoded.size(), state, row);
        }
    };
    if (entry.Wide != nullptr && !quotedPrintable) {
        // Straight from UTF-16 into DataBuf, in one pass.
        QueueWideDataForm(entry.Wide, entry.WideUnits, row);
        if (endsLine) {
            AppendToDataBuf("\r\n", 2, row);
        }
        return;
    }
    if (entry.Wide == nullptr) {
        // DataBuf is sent up to its first NUL; one inside would cut the body
        // silently. (Encoded, a NUL is "=00".)
        if (!quotedPrintable &&
            std::memchr(entry.Text.data(), '\0', entry.Text.size()) != nullptr) {
            THROW_SMTP(ERR_DATA_BLOCK, "the text holds a NUL byte, which cannot be sent");
        }
        queue(entry.Text.data(), entry.Text.size());
    } else {
        // Converted piece by piece; a piece never ends inside a surrogate pair.
        std::string utf8;
        size_t at = 0;
        while (at < entry.WideUnits) {
            size_t piece = std::min(kConvertPieceUnits, entry.WideUnits - at);
            if (at + piece < entry.WideUnits &&
                unicode::IsHighSurrogate(entry.Wide[at + piece - 1])) {
                --piece;
            }
            utf8.clear();
            unicode::AppendUtf16AsUtf8(utf8, entry.Wide + at, piece);
            queue(utf8.data(), utf8.size());
            at += piece;
        }
    }
    if (quotedPrintable) {
        encoded.clear();
        encoder.Finish(encoded);
        QueueDataForm(encoded.data(), encoded.size(), state, row);
    }
    if (endsLine) {
        AppendToDataBuf("\r\n", 2, row);
    }
}

bool CSmtp::AddressesNeedSmtpUtf8() const {
    return IsInternationalAddress(FromAddress) || HasInternationalAddress(ToList) ||
           HasInternationalAddress(CcList);
}

namespace {

// The address cannot be sent before MAIL FROM: the failure is that step's.
[[noreturn]] void RefuseForSmtpUtf8(int32_t errorId, int line, const std::string& address) {
    ECSmtp error(errorId, line, NeedsSmtpUtf8Reason(address));
    error.Failure().Step = ZQ_STEP_MAIL_FROM;
    error.Failure().Cause = ZQ_CAUSE_SMTPUTF8_REQUIRED;
    error.Failure().Address = address;
    throw error;
}

// The address a reply refused travels with the failure of its command.
void NameAddress(ECSmtp& error, const std::string& address) {
    SmtpFailure& failure = error.Failure();
    if (failure.ReplyCode != 0 && failure.Address.empty()) failure.Address = address;
}

}  // namespace

void CSmtp::RefuseAddressesTheServerCannotTake() const {
    if (!AddressesNeedSmtpUtf8() || EhloOffers("SMTPUTF8")) {
        return;
    }
    if (IsInternationalAddress(FromAddress)) {
        RefuseForSmtpUtf8(ERR_NO_SENDER, __LINE__, FromAddress);
    }
    for (const std::vector<Recipient>* list : {&ToList, &CcList}) {
        for (const Recipient& recipient : *list) {
            if (IsInternationalAddress(recipient.Mail)) {
                RefuseForSmtpUtf8(ERR_NO_RECIPIENT_ADDRESS, __LINE__, recipient.Mail);
            }
        }
    }
}

bool CSmtp::BodyNeedsQuotedPrintable() const {
    for (const BodyEntry& entry : BodyLines) {
        if (entry.Wide != nullptr ? entry.WideOverlong : HasOverlongLine(entry.Text)) {
            return true;
        }
    }
    return false;
}

bool CSmtp::BodyHasEightBitOctets() const {
    for (const BodyEntry& entry : BodyLines) {
        if (entry.Wide != nullptr ? entry.WideEightBit : HasNonAsciiByte(entry.Text)) {
            return true;
        }
    }
    return false;
}

BodyEncoding CSmtp::ChooseBodyEncoding() const {
    // RFC 2045 section 2.8: no line over 998 octets even in an 8-bit body.
    if (BodyNeedsQuotedPrintable()) {
        return BODY_QUOTED_PRINTABLE;
    }
    if (!BodyHasEightBitOctets()) {
        return BODY_7BIT;
    }
    // Without 8BITMIME a body counts as 7-bit (RFC 2045 section 6.1), and
    // relays could not convert an undeclared one.
    return Offers8BitMime ? BODY_8BIT : BODY_QUOTED_PRINTABLE;
}

void CSmtp::SendMail() {
    // Addresses that could change a command are refused before any byte of
    // this transaction is sent; an open connection is closed as after any
    // other failure.
    try {
        if (!IsSafeAddress(FromAddress, FromAddressHadControl)) {
            THROW_SMTP(ERR_NO_SENDER, std::string("sender ") + kUnsafeAddressReason);
        }
        RefuseUnsafeRecipients(ToList, "To");
        RefuseUnsafeRecipients(CcList, "Cc");
    } catch (...) {
        CloseConnection();
        throw;
    }

    if (Socket == platform::INVALID_SOCKET) {
        // Connect closes the connection itself when it fails.
        if (!Connect(ServerName.c_str(), ServerPort, Security, AuthRequired, nullptr, nullptr)) {
            THROW_SMTP(ERR_INVALID_SOCKET, kNoAdditionalInfo);
        }
    }

    try {
        if (FromAddress.empty()) {
            THROW_SMTP(ERR_NO_SENDER, kNoAdditionalInfo);
        }
        RefuseAddressesTheServerCannotTake();
        // The body's lines are scanned once, before MAIL FROM, which
        // declares an 8-bit body; the header declares the encoding too.
        const BodyEncoding encoding = ChooseBodyEncoding();
        MailFromParameters parameters;
        parameters.EightBitBody = encoding == BODY_8BIT;
        parameters.SmtpUtf8 = AddressesNeedSmtpUtf8();
        // RFC 2920: with PIPELINING the envelope goes in as few writes as
        // SendBuf allows; a mail without recipients fails as in lock-step.
        const bool pipelining = EhloOffers("PIPELINING") && !ToList.empty();
        if (pipelining) {
            // Built before DATA: once the server has answered 354, every byte
            // is message data.
            const std::string header = BuildHeader(encoding);
            std::vector<PipelinedCommand> envelope;
            envelope.reserve(ToList.size() + CcList.size() + 2);
            envelope.push_back({CMD_MAIL_FROM, MailFromLine(FromAddress, parameters), FromAddress});
            for (const std::vector<Recipient>* list : {&ToList, &CcList}) {
                for (const Recipient& recipient : *list) {
                    envelope.push_back(
                        {CMD_RCPT_TO, "RCPT TO:<" + recipient.Mail + ">\r\n", recipient.Mail});
                }
            }
            envelope.push_back({CMD_DATA, "DATA\r\n", std::string()});
            SendPipelinedEnvelope(envelope);
            SendMessageData(header, encoding, true);
            return;
        }
        try {
            Exchange(CMD_MAIL_FROM, MailFromLine(FromAddress, parameters));
        } catch (ECSmtp& error) {
            NameAddress(error, FromAddress);
            throw;
        }

        if (ToList.empty()) {
            THROW_SMTP(ERR_NO_RECIPIENTS, kNoAdditionalInfo);
        }
        for (const std::vector<Recipient>* list : {&ToList, &CcList}) {
            for (const Recipient& recipient : *list) {
                try {
                    Exchange(CMD_RCPT_TO, "RCPT TO:<" + recipient.Mail + ">\r\n");
                } catch (ECSmtp& error) {
                    NameAddress(error, recipient.Mail);
                    throw;
                }
            }
        }

        // Built before DATA: once the server has answered 354, every byte is
        // message data, and a QUIT after a failure here would be taken as such.
        const std::string header = BuildHeader(encoding);

        Exchange(CMD_DATA, "DATA\r\n");
        SendMessageData(header, encoding, false);
    } catch (...) {
        CloseConnection();
        throw;
    }
}

void CSmtp::SendMessageData(const std::string& header, BodyEncoding encoding, bool pipelining) {
    const bool quotedPrintable = encoding == BODY_QUOTED_PRINTABLE;
    // Header and body are only sent; the server answers the end of data.
    // They are gathered in DataBuf, and the end-of-data marker leaves
    // with the last of them, so that a small message is one write.
    const SmtpCommandEntry* block = LookupCommand(CMD_DATA_BLOCK);
    const SmtpCommandEntry* end = LookupCommand(CMD_DATA_END);
    auto queue = [&](const std::string& text) { QueueData(text.data(), text.size(), block); };
    // Until the end-of-data marker has gone out, the server reads every
    // byte as message data: a transmission broken off in between leaves
    // no state in which it would take a QUIT.
    try {
        queue(header);
        if (BodyLines.empty()) {
            queue(" \r\n");
        } else {
            // A body with a line too long for SMTP, or 8-bit text for a
            // server without 8BITMIME, goes quoted-printable, as the
            // header has declared. Each entry is turned into its
            // data form (or that of its encoding) straight into DataBuf.
            for (size_t i = 0; i < BodyLines.size(); ++i) {
                QueueBodyEntry(BodyLines[i], quotedPrintable, i + 1 == BodyLines.size(), block);
            }
        }
        QueueData(kEndOfData, sizeof kEndOfData - 1, end);
        if (pipelining) {
            // The QUIT leaves with the final dot, in the same write.
            QueueData(kQuitLine, sizeof kQuitLine - 1, end);
        }
        FlushQueuedData(end);
        // The reply's diagnostic quotes SendBuf as the line that was sent:
        // the marker, not the last piece of the message gathered with it.
        ComposeLine(kEndOfData);
    } catch (...) {
        ConnectionSound = false;
        throw;
    }
    if (!pipelining) {
        AwaitReply(end);
        return;
    }
    // The dot's reply decides; the QUIT already sent is answered either way.
    try {
        AwaitPipelinedReply(end);
    } catch (...) {
        EndPipelinedSession();
        throw;
    }
    EndPipelinedSession();
}
