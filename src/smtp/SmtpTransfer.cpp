// The mail transaction: MAIL FROM, RCPT TO per recipient, DATA, the header,
// the body in SMTP data form and the end-of-data marker.
#include <string>

#include "codec/QuotedPrintable.h"
#include "smtp/CSmtp.h"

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

// One body entry in SMTP data form (RFC 5321 section 4.5.2): every line
// break, CR LF, lone LF or lone CR, becomes CR LF, a line that begins with
// "." gets another in front, and the entry ends with CR LF.
std::string ToDataForm(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 3);
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            out.append("\r\n");
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') {
            out.push_back('.');
        }
        out.push_back(c);
        lineStart = false;
    }
    out.append("\r\n");
    return out;
}

// The end-of-data marker. The body ends with CR LF already, so the message
// ends with an empty line before the period.
constexpr char kEndOfData[] = "\r\n.\r\n";

// RFC 5322: a line of the message holds at most 998 octets before its CR LF;
// servers refuse longer ones or cut them.
constexpr size_t kMaxMessageLine = 998;

// True when a line of `text`, counted between line breaks, exceeds the limit.
bool HasOverlongLine(const std::string& text) {
    size_t length = 0;
    for (const char c : text) {
        length = (c == '\r' || c == '\n') ? 0 : length + 1;
        if (length > kMaxMessageLine) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool CSmtp::BodyNeedsQuotedPrintable() const {
    for (const std::string& line : BodyLines) {
        if (HasOverlongLine(line)) {
            return true;
        }
    }
    return false;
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
        Exchange(CMD_MAIL_FROM, "MAIL FROM:<" + FromAddress + ">\r\n");

        if (ToList.empty()) {
            THROW_SMTP(ERR_NO_RECIPIENTS, kNoAdditionalInfo);
        }
        for (const Recipient& recipient : ToList) {
            Exchange(CMD_RCPT_TO, "RCPT TO:<" + recipient.Mail + ">\r\n");
        }
        for (const Recipient& recipient : CcList) {
            Exchange(CMD_RCPT_TO, "RCPT TO:<" + recipient.Mail + ">\r\n");
        }

        // Built before DATA: once the server has answered 354, every byte is
        // message data, and a QUIT after a failure here would be taken as such.
        const std::string header = BuildHeader();

        Exchange(CMD_DATA, "DATA\r\n");

        // Header and body are only sent; the server answers the end of data.
        // They are gathered in SendBuf, and the end-of-data marker leaves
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
                // A body with a line too long for SMTP goes quoted-printable,
                // as the header has declared; the encoded lines are short and
                // end in CR LF, and the data form still doubles their leading
                // periods.
                const bool quotedPrintable = BodyNeedsQuotedPrintable();
                for (const std::string& line : BodyLines) {
                    queue(ToDataForm(quotedPrintable ? EncodeQuotedPrintable(line) : line));
                }
            }
            QueueData(kEndOfData, sizeof kEndOfData - 1, end);
            FlushQueuedData(end);
        } catch (...) {
            ConnectionSound = false;
            throw;
        }
        AwaitReply(end);
    } catch (...) {
        CloseConnection();
        throw;
    }
}
