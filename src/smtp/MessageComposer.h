// SPDX-License-Identifier: MIT
// The message composer: sender, recipients, subject and body, and what the
// mail transaction sends of them — the MAIL FROM and RCPT TO lines, the
// header, and the body in SMTP data form (quoted-printable where it must
// be), written to a MessageDataSink. It holds no socket and sends nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "smtp/MessageDataSink.h"

// How the body travels, as MAIL FROM and the header declare it.
enum BodyEncoding : int32_t {
    BODY_7BIT = 0,              // ASCII with short lines: as it is, nothing declared
    BODY_8BIT = 1,              // octets above 0x7F to a server offering 8BITMIME
    BODY_QUOTED_PRINTABLE = 2,  // a line over 998 octets, or 8-bit text to any other server
};

struct Recipient {
    std::string Name;  // display name, possibly empty
    std::string Mail;  // address
    // The address as given held a control character (CR and LF included,
    // which the stored address no longer shows); the transfer refuses it.
    bool MailHadControl = false;
};

// What the server of the session takes, as its EHLO reply says.
struct MessageServerTraits {
    bool Offers8BitMime = false;  // RFC 6152: the body may hold octets above 0x7F
    bool OffersSmtpUtf8 = false;  // RFC 6531: addresses beyond ASCII
};

class MessageComposer {
public:
    // ---- The message ---------------------------------------------------------
    // The setters copy their text and drop CR and LF from it.
    void SetFromAddress(const std::string& address);
    void SetFromName(const std::string& name);
    void SetSubjectText(const std::string& subject);
    // `address` null raises ERR_NO_RECIPIENT_ADDRESS; `name` may be null.
    void PushTo(const char* address, const char* name = nullptr);
    void PushCc(const char* address, const char* name = nullptr);
    // Takes the text over; a caller that passes a temporary copies nothing.
    void AddBodyLine(std::string text);
    // A body entry that stays the caller's: NUL-terminated UTF-16 text (null
    // counts as empty), which must stay unchanged while the composer is used.
    // It is converted to UTF-8 piece by piece as it is written, so a body of
    // any size costs no copy of itself.
    void AddBodyLine(const char16_t* text);
    size_t BodyLineCount() const;
    // The entry as UTF-8 text (a UTF-16 entry converted); ERR_LINE_OUT_OF_RANGE
    // past the last.
    std::string BodyLineAt(uint32_t index) const;

    const std::string& GetFromAddress() const { return FromAddress; }
    const std::string& GetFromName() const { return FromName; }
    const std::string& GetSubjectText() const { return SubjectText; }
    const std::vector<Recipient>& GetToList() const { return ToList; }
    const std::vector<Recipient>& GetCcList() const { return CcList; }

    // ---- Checks before the transaction ---------------------------------------
    // Raises ERR_NO_SENDER or ERR_NO_RECIPIENT_ADDRESS for an address that
    // could change a command ('<', '>' or a control character).
    void RefuseUnsafeAddresses() const;
    // True when the sender or a recipient is an address in UTF-8 beyond
    // ASCII, which only a server offering SMTPUTF8 takes.
    bool AddressesNeedSmtpUtf8() const;
    // Raises ERR_NO_SENDER or ERR_NO_RECIPIENT_ADDRESS, naming the address,
    // when an address needs SMTPUTF8 and the server does not offer it.
    void RefuseAddressesTheServerCannotTake(const MessageServerTraits& server) const;

    // ---- The encoding --------------------------------------------------------
    // True when a line of the body is too long for SMTP (over 998 octets).
    bool BodyNeedsQuotedPrintable() const;
    // True when the body, in UTF-8, holds an octet above 0x7F.
    bool BodyHasEightBitOctets() const;
    // The encoding the body goes in: 8-bit text goes as it is where the
    // server offers 8BITMIME.
    BodyEncoding ChooseBodyEncoding(const MessageServerTraits& server) const;

    // ---- What is sent --------------------------------------------------------
    // "MAIL FROM:<sender>" with BODY=8BITMIME and SMTPUTF8 as they are due, CR LF.
    std::string MailFromLine(BodyEncoding encoding) const;
    // "RCPT TO:<address>" CR LF.
    static std::string RcptToLine(const Recipient& recipient);
    // The whole header, Date line to the empty line, for a body in `encoding`
    // (the header declares it); ERR_TIME, ERR_NO_RECIPIENTS, ERR_NO_SENDER.
    std::string BuildHeader(BodyEncoding encoding) const;
    // The same for a server that offers nothing.
    std::string BuildHeader() const { return BuildHeader(ChooseBodyEncoding({})); }
    // The body in SMTP data form, in `encoding`: each entry is a line of its
    // own, ended by CR LF, but the last, which ends the body, gets that CR LF
    // only when it does not end in a line break already; a message without
    // entries has one line holding a blank. ERR_DATA_BLOCK for a NUL in a
    // text that is not encoded.
    void WriteBody(BodyEncoding encoding, MessageDataSink& sink) const;

private:
    // One body entry: UTF-8 text of its own, or UTF-16 text borrowed from the caller.
    struct BodyEntry {
        std::string Text;
        const char16_t* Wide = nullptr;
        size_t WideUnits = 0;
        bool WideOverlong = false;  // a line of Wide is over 998 octets in UTF-8
        bool WideEightBit = false;  // Wide holds a unit above 0x7F
        // The text's last character is a CR or an LF.
        bool EndsInLineBreak() const;
    };
    void WriteBodyEntry(const BodyEntry& entry, bool quotedPrintable, bool last,
                        MessageDataSink& sink) const;

    std::string FromAddress;
    bool FromAddressHadControl = false;  // as Recipient::MailHadControl
    std::string FromName;
    std::string SubjectText;
    std::vector<Recipient> ToList;
    std::vector<Recipient> CcList;
    std::vector<BodyEntry> BodyLines;
};

// Gathers `text` in SMTP data form (RFC 5321 section 4.5.2) into `sink`:
// every line break, CR LF, lone LF or lone CR, becomes CR LF, and a line that
// begins with "." gets another in front. The pieces of one text may be cut
// anywhere, a CR LF included: `state` carries what stands between them.
struct DataFormState {
    bool LineStart = true;  // the next byte begins a line
    bool AfterCr = false;   // the last piece ended with a CR
};
void WriteDataForm(const char* text, size_t length, DataFormState& state, MessageDataSink& sink);

// Drops every CR and LF, so that a stored value cannot end a line early.
std::string StripLineBreaks(const char* text);

// True when the text holds a byte below 0x20 or the byte 0x7F; null holds none.
bool HasControlCharacter(const char* text);
