// SPDX-License-Identifier: MIT
// The message composer's sender and recipients: the setters, the checks that
// keep an address from changing a command, and the envelope's lines.
#include "smtp/MessageComposer.h"

#include <cstring>

#include "smtp/ECSmtp.h"
#include "unicode/AsciiText.h"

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

// The address cannot be sent before MAIL FROM: the failure is that step's.
[[noreturn]] void RefuseForSmtpUtf8(int32_t errorId, int line, const std::string& address) {
    ECSmtp error(errorId, line, NeedsSmtpUtf8Reason(address));
    error.Failure().Step = ZQ_STEP_MAIL_FROM;
    error.Failure().Cause = ZQ_CAUSE_SMTPUTF8_REQUIRED;
    error.Failure().Address = address;
    throw error;
}

Recipient MakeRecipient(const char* address, const char* name) {
    if (address == nullptr) {
        THROW_SMTP(ERR_NO_RECIPIENT_ADDRESS, kNoAdditionalInfo);
    }
    return Recipient{StripLineBreaks(name), StripLineBreaks(address), HasControlCharacter(address)};
}

}  // namespace

std::string StripLineBreaks(const char* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    if (std::strpbrk(text, "\r\n") == nullptr) {
        return text;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n') {
            out += *p;
        }
    }
    return out;
}

bool HasControlCharacter(const char* text) {
    if (text == nullptr) {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

void MessageComposer::SetFromAddress(const std::string& address) {
    FromAddress = StripLineBreaks(address.c_str());
    FromAddressHadControl = HasControlCharacter(address.c_str());
}

void MessageComposer::SetFromName(const std::string& name) {
    FromName = StripLineBreaks(name.c_str());
}

void MessageComposer::SetSubjectText(const std::string& subject) {
    SubjectText = StripLineBreaks(subject.c_str());
}

void MessageComposer::PushTo(const char* address, const char* name) {
    ToList.push_back(MakeRecipient(address, name));
}

void MessageComposer::PushCc(const char* address, const char* name) {
    CcList.push_back(MakeRecipient(address, name));
}

void MessageComposer::RefuseUnsafeAddresses() const {
    if (!IsSafeAddress(FromAddress, FromAddressHadControl)) {
        THROW_SMTP(ERR_NO_SENDER, std::string("sender ") + kUnsafeAddressReason);
    }
    RefuseUnsafeRecipients(ToList, "To");
    RefuseUnsafeRecipients(CcList, "Cc");
}

bool MessageComposer::AddressesNeedSmtpUtf8() const {
    return IsInternationalAddress(FromAddress) || HasInternationalAddress(ToList) ||
           HasInternationalAddress(CcList);
}

void MessageComposer::RefuseAddressesTheServerCannotTake(const MessageServerTraits& server) const {
    if (server.OffersSmtpUtf8) {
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

std::string MessageComposer::MailFromLine(BodyEncoding encoding) const {
    // The mail-parameters of RFC 5321 section 4.1.2, in this order.
    std::string line = "MAIL FROM:<" + FromAddress + ">";
    if (encoding == BODY_8BIT) {
        line += " BODY=8BITMIME";  // RFC 6152
    }
    if (AddressesNeedSmtpUtf8()) {
        line += " SMTPUTF8";  // RFC 6531, for addresses beyond ASCII
    }
    return line + "\r\n";
}

std::string MessageComposer::RcptToLine(const Recipient& recipient) {
    return "RCPT TO:<" + recipient.Mail + ">\r\n";
}
