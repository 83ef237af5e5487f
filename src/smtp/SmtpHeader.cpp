// The message header: Date, From, To, Cc, Subject, MIME-Version, Content-type
// and, for a quoted-printable body, Content-Transfer-Encoding; then the empty
// line that separates it from the body.
#include <algorithm>
#include <cstdio>
#include <string>

#include "codec/Base64.h"
#include "smtp/CSmtp.h"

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

// RFC 2047: an encoded word holds at most 75 characters; "=?utf-8?B?" and
// "?=" leave 63 for Base64, which carries 45 octets in 60 of them.
constexpr size_t kEncodedWordOctets = 45;

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text as "=?utf-8?B?...?=" words of whole UTF-8 characters, one per
// line, joined by CR LF and a blank; a reader joins them without the blanks.
std::string EncodedWords(const std::string& text) {
    std::string words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = std::min(start + kEncodedWordOctets, text.size());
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

// The Subject line. A subject that fits on one line is written as it is; a
// longer one is folded at its blanks or, when that cannot keep every line
// within the limit, carried as encoded words.
void AppendSubjectField(std::string& header, const std::string& subject) {
    if (subject.empty()) {
        header.append("Subject:  \r\n");
        return;
    }
    const std::string name = "Subject: ";
    const std::string field = name + subject;
    std::string folded;
    if (field.size() <= kMaxHeaderLine) {
        header.append(field);
    } else if (FoldAtBlanks(field, name.size(), folded)) {
        header.append(folded);
    } else {
        header.append(name).append(EncodedWords(subject));
    }
    header.append("\r\n");
}

}  // namespace

std::string CSmtp::BuildHeader() const { return BuildHeader(BodyNeedsQuotedPrintable()); }

std::string CSmtp::BuildHeader(bool quotedPrintable) const {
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

    char date[96];
    const int32_t absoluteBias = bias < 0 ? -bias : bias;
    std::snprintf(date, sizeof date, "Date: %02d %s %d %02d:%02d:%02d %c%02d%02d\r\n", local.day,
                  kMonthNames[local.month], local.year, local.hour, local.minute, local.second,
                  bias <= 0 ? '+' : '-', static_cast<int>(absoluteBias / 60),
                  static_cast<int>(absoluteBias % 60));

    if (FromAddress.empty()) {
        THROW_SMTP(ERR_NO_SENDER, kNoAdditionalInfo);
    }

    std::string header(date);
    header.append("From: ");
    if (!FromName.empty()) {
        header.append("\"=?utf-8?B?").append(base64_encode(FromName)).append("?=\"");
    }
    header.append(" <").append(FromAddress).append(">\r\n");

    AppendRecipientField(header, "To: ", ToList);
    if (!CcList.empty()) {
        AppendRecipientField(header, "Cc: ", CcList);
    }

    AppendSubjectField(header, SubjectText);
    header.append("MIME-Version: 1.0\r\n");
    header.append("Content-type: text/plain; charset=\"UTF-8\"\r\n");
    if (quotedPrintable) {
        header.append("Content-Transfer-Encoding: quoted-printable\r\n");
    }
    header.append("\r\n");
    return header;
}
