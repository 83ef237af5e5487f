// The message header: Date, From, To, Cc, Subject, MIME-Version and
// Content-type, then the empty line that separates it from the body.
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

}  // namespace

std::string CSmtp::BuildHeader() const {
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

    if (!SubjectText.empty()) {
        header.append("Subject: ").append(SubjectText);
    } else {
        header.append("Subject:  ");
    }
    header.append("\r\n");
    header.append("MIME-Version: 1.0\r\n");
    header.append("Content-type: text/plain; charset=\"UTF-8\"\r\n");
    header.append("\r\n");
    return header;
}
