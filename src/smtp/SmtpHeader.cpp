// SPDX-License-Identifier: MIT
// The message header: Date, Message-ID, From, To, Cc, Subject, MIME-Version,
// Content-type and, for an 8-bit or quoted-printable body,
// Content-Transfer-Encoding; then the empty line that separates it from the body.
#include <algorithm>
#include <cstring>
#include <string>

#include "codec/Base64.h"
#include "platform/Platform.h"
#include "smtp/ECSmtp.h"
#include "smtp/MessageComposer.h"
#include "smtp/MessageId.h"
#include "unicode/AsciiText.h"

namespace {

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// RFC 5322: a header line holds at most 998 characters before its CR LF;
// relays break longer ones apart.
constexpr size_t kMaxHeaderLine = 998;

// "Name: " and the list's entries, each the display name directly followed by
// the address in angle brackets, separated by a comma without a blank. Where
// the next entry would take the line past the limit, the field is folded
// after the comma with CR LF and one blank, which leaves its meaning unchanged.
void AppendRecipientField(std::string& header, const char* name,
                          const std::vector<Recipient>& list) {
    size_t lineStart = header.size();
    header.append(name);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string entry = list[i].Name + "<" + list[i].Mail + ">";
        // Room for the entry and, unless it is the last, the comma after it.
        const size_t needed = entry.size() + (i + 1 < list.size() ? 1 : 0);
        if (i > 0) {
            header.push_back(',');
            if (header.size() - lineStart + needed > kMaxHeaderLine) {
                header.append("\r\n ");
                lineStart = header.size() - 1;
            }
        }
        header.append(entry);
    }
    header.append("\r\n");
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Folds `field` (RFC 5322 section 2.2.3) by putting CR LF before some of its
// blanks after `valueStart`, so that no line exceeds the limit. A break goes
// only before a blank that is followed by text, so that no line is blank.
// False when a stretch without such a blank is too long.
bool FoldAtBlanks(const std::string& field, size_t valueStart, std::string& folded) {
    folded.clear();
    size_t lineStart = 0;
    while (field.size() - lineStart > kMaxHeaderLine) {
        size_t at = lineStart + kMaxHeaderLine;  // a break here leaves kMaxHeaderLine on the line
        const size_t lowest = std::max(lineStart, valueStart) + 1;
        while (at >= lowest &&
               !(IsBlank(field[at]) && at + 1 < field.size() && !IsBlank(field[at + 1]))) {
            --at;
        }
        if (at < lowest) {
            return false;
        }
        folded.append(field, lineStart, at - lineStart).append("\r\n");
        lineStart = at;
    }
    folded.append(field, lineStart, std::string::npos);
    return true;
}

// RFC 2047: an encoded word holds at most 75 characters, and a line that
// holds one at most 76.
constexpr size_t kMaxEncodedWord = 75;
constexpr size_t kMaxEncodedWordLine = 76;

// "=?utf-8?B?" and "?=" around the Base64 text.
constexpr size_t kEncodedWordFrame = 12;

// The octets an encoded word can carry when it may take `columns` characters.
constexpr size_t OctetsWithin(size_t columns) {
    return (std::min(columns, kMaxEncodedWord) - kEncodedWordFrame) / 4 * 3;
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text as "=?utf-8?B?...?=" words of whole UTF-8 characters, one per
// line, joined by CR LF and a blank; a reader joins them without the blanks.
// The first word carries at most `firstOctets`, every other `otherOctets`.
std::string EncodedWords(const std::string& text, size_t firstOctets, size_t otherOctets) {
    std::string words;
    size_t start = 0;
    while (start < text.size()) {
        const size_t octets = start == 0 ? firstOctets : otherOctets;
        size_t end = std::min(start + octets, text.size());
        size_t cut = end;
        while (cut < text.size() && cut > start && IsUtf8Continuation(text[cut])) {
            --cut;
        }
        if (cut > start) {
            end = cut;  // else no character boundary in reach: octets as they come
        }
        if (!words.empty()) {
            words.append("\r\n ");
        }
        words.append("=?utf-8?B?")
            .append(base64_encode(text.substr(start, end - start)))
            .append("?=");
        start = end;
    }
    return words;
}

// Raw 8-bit text in a header needs SMTPUTF8, and "=?" would be read as the
// start of an encoded word: such a subject is carried in encoded words.
bool SubjectNeedsEncoding(const std::string& subject) {
    return HasNonAsciiByte(subject) || subject.find("=?") != std::string::npos;
}

// The Subject line. An ASCII subject that fits on one line is written as it
// is; a longer one is folded at its blanks. Any other, and one that folding
// cannot keep within the limit, is carried as encoded words, the first on the
// line of "Subject: ".
void AppendSubjectField(std::string& header, const std::string& subject) {
    if (subject.empty()) {
        header.append("Subject:  \r\n");
        return;
    }
    const std::string name = "Subject: ";
    const std::string field = name + subject;
    std::string folded;
    if (SubjectNeedsEncoding(subject) ||
        (field.size() > kMaxHeaderLine && !FoldAtBlanks(field, name.size(), folded))) {
        header.append(name).append(EncodedWords(subject,
                                                OctetsWithin(kMaxEncodedWordLine - name.size()),
                                                OctetsWithin(kMaxEncodedWordLine - 1)));
    } else if (field.size() <= kMaxHeaderLine) {
        header.append(field);
    } else {
        header.append(folded);
    }
    header.append("\r\n");
}

// RFC 5322 section 3.2.3 atext: what an atom may hold.
bool IsAtomCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

// Atoms separated by single blanks: a phrase as it stands, which every
// reader gives back unchanged (blanks at the ends or in pairs it would not).
bool IsAtomPhrase(const std::string& name) {
    bool wordStart = true;
    for (const char c : name) {
        if (c == ' ') {
            if (wordStart) {
                return false;
            }
            wordStart = true;
        } else if (IsAtomCharacter(c)) {
            wordStart = false;
        } else {
            return false;
        }
    }
    return !wordStart;
}

// Printable ASCII and blanks: what a quoted-string carries with only '"' and
// '\' escaped.
bool IsPrintableAscii(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The From line. An ASCII display name is an RFC 5322 phrase: as it stands
// when it is atoms and single blanks, else one quoted-string. Any other name
// (beyond ASCII, with a control character, or holding "=?", which a reader
// would take for the start of an encoded word) is carried in bare RFC 2047
// encoded words: never inside quotes, where RFC 2047 section 5 forbids them
// and conforming readers show them raw. Each line that holds a word stays
// within 76 characters, the words folded between them (a reader joins
// adjacent words without the blanks of the folds), then the address in angle
// brackets, on a line of its own when it would not fit after the last word.
// Without a name: "From:  <address>".
void AppendFromField(std::string& header, const std::string& name, const std::string& address) {
    const std::string bracketed = "<" + address + ">";
    if (name.empty()) {
        header.append("From:  ").append(bracketed).append("\r\n");
        return;
    }
    const std::string opening = "From: ";
    const bool plainText = IsPrintableAscii(name) && name.find("=?") == std::string::npos;
    if (plainText) {
        std::string phrase;
        if (IsAtomPhrase(name)) {
            phrase = name;
        } else {
            AppendQuotedString(phrase, name);
        }
        // A name too long for one line goes in encoded words, which fold.
        if (opening.size() + phrase.size() + 1 + bracketed.size() <= kMaxHeaderLine) {
            header.append(opening).append(phrase).append(" ").append(bracketed).append("\r\n");
            return;
        }
    }
    const std::string words = EncodedWords(name, OctetsWithin(kMaxEncodedWordLine - opening.size()),
                                           OctetsWithin(kMaxEncodedWordLine - 1));
    header.append(opening).append(words);
    const size_t lastLine = words.rfind("\r\n");
    const size_t lastLineLength =
        lastLine == std::string::npos ? opening.size() + words.size() : words.size() - lastLine - 2;
    if (lastLineLength + 1 + bracketed.size() <= kMaxEncodedWordLine) {
        header.append(" ");
    } else {
        header.append("\r\n ");
    }
    header.append(bracketed).append("\r\n");
}

// `value` in decimal with at least `digits` digits, zeros in front, as
// printf's "%0Nd" writes it (the sign counts towards the width).
void AppendDecimal(std::string& out, long long value, int digits) {
    char text[24];
    char* end = text + sizeof text;
    char* at = end;
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const int width = static_cast<int>(end - at) + (negative ? 1 : 0);
    if (negative) out.push_back('-');
    if (width < digits) out.append(static_cast<size_t>(digits - width), '0');
    out.append(at, end);
}

// "Date: DD Mon YYYY hh:mm:ss +hhmm" and its line end.
std::string DateLine(const platform::CalendarTime& local, int32_t bias) {
    const int32_t absoluteBias = bias < 0 ? -bias : bias;
    std::string line;
    line.reserve(40);
    line.append("Date: ");
    AppendDecimal(line, local.day, 2);
    line.append(1, ' ').append(kMonthNames[local.month]).append(1, ' ');
    AppendDecimal(line, local.year, 1);
    line.append(1, ' ');
    AppendDecimal(line, local.hour, 2);
    line.append(1, ':');
    AppendDecimal(line, local.minute, 2);
    line.append(1, ':');
    AppendDecimal(line, local.second, 2);
    line.append(1, ' ').append(1, bias <= 0 ? '+' : '-');
    AppendDecimal(line, absoluteBias / 60, 2);
    AppendDecimal(line, absoluteBias % 60, 2);
    line.append("\r\n");
    return line;
}

}  // namespace

std::string MessageComposer::BuildHeader(BodyEncoding encoding) const {
    const int64_t now = platform::CurrentTime();
    if (now < 1) {
        THROW_SMTP(ERR_TIME, kNoAdditionalInfo);
    }
    platform::TIME_ZONE_INFORMATION zone{};
    if (platform::GetTimeZoneInformation(&zone) == platform::TIME_ZONE_ID_INVALID) {
        THROW_SMTP(ERR_TIME, kNoAdditionalInfo);
    }
    // The zone's standard time, whatever daylight-saving time says: the
    // offset written with it then always denotes the true instant.
    const int32_t bias = zone.Bias;
    platform::CalendarTime local{};
    if (!platform::BreakDownUtc(now - static_cast<int64_t>(bias) * 60, &local) || local.month < 0 ||
        local.month > 11) {
        THROW_SMTP(ERR_TIME, kNoAdditionalInfo);
    }

    if (ToList.empty()) {
        THROW_SMTP(ERR_NO_RECIPIENTS, kNoAdditionalInfo);
    }

    std::string date = DateLine(local, bias);

    if (FromAddress.empty()) {
        THROW_SMTP(ERR_NO_SENDER, kNoAdditionalInfo);
    }

    std::string header = std::move(date);
    header.append("Message-ID: ").append(NewMessageId(now, FromAddress)).append("\r\n");
    AppendFromField(header, FromName, FromAddress);

    AppendRecipientField(header, "To: ", ToList);
    if (!CcList.empty()) {
        AppendRecipientField(header, "Cc: ", CcList);
    }

    AppendSubjectField(header, SubjectText);
    header.append("MIME-Version: 1.0\r\n");
    header.append("Content-type: text/plain; charset=\"UTF-8\"\r\n");
    if (encoding == BODY_QUOTED_PRINTABLE) {
        header.append("Content-Transfer-Encoding: quoted-printable\r\n");
    } else if (encoding == BODY_8BIT) {
        header.append("Content-Transfer-Encoding: 8bit\r\n");
    }
    header.append("\r\n");
    return header;
}
