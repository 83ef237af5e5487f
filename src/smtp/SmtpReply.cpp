// SPDX-License-Identifier: MIT
// Reading replies: the final line, what a refusing reply said, the EHLO
// keyword test, the debug output.
#include "smtp/SmtpReply.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "smtp/ECSmtp.h"
#include "unicode/AsciiText.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first LF in [from, end), or null. A reply line ends at LF; the CR
// before it, which RFC 5321 asks for, is not required (servers and appliances
// that end lines in a bare LF are common). A CR alone ends no line.
const char* FindLineEnd(const char* from, const char* end) {
    return static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
}

// Where a complete line ending at the LF `lf` ends once a CR before the LF is dropped.
const char* LineTextEnd(const char* line, const char* lf) {
    return lf > line && lf[-1] == '\r' ? lf - 1 : lf;
}

// How much of a line that is no reply the diagnostic quotes.
constexpr size_t kQuotedLineBytes = 64;

// The start of the line at `text`, for a diagnostic: at most
// kQuotedLineBytes, each byte outside printable ASCII shown as '?'.
std::string QuotedLine(const char* text, size_t size) {
    const char* lf = FindLineEnd(text, text + size);
    const size_t length = static_cast<size_t>(LineTextEnd(text, lf) - text);
    std::string quoted(text, std::min(length, kQuotedLineBytes));
    for (char& c : quoted) {
        if (c < 0x20 || c > 0x7E) {
            c = '?';
        }
    }
    return quoted;
}

// The RFC 3463 code at the start of `text` ("5.7.139 ..."), or empty: a
// class digit, a subject of one to three digits and a detail of one to three.
std::string EnhancedStatusAt(const std::string& text) {
    size_t at = 0;
    if (text.empty() || (text[0] != '2' && text[0] != '4' && text[0] != '5')) {
        return std::string();
    }
    at = 1;
    for (int part = 0; part < 2; ++part) {
        if (at >= text.size() || text[at] != '.') {
            return std::string();
        }
        const size_t digits = ++at;
        while (at < text.size() && IsDigit(text[at]) && at - digits < 3) ++at;
        if (at == digits) {
            return std::string();
        }
    }
    if (at < text.size() && text[at] != ' ') {
        return std::string();
    }
    return text.substr(0, at);
}

}  // namespace

int FindFinalReplyLine(const char* text, size_t size, size_t& from) {
    for (;;) {
        const char* lf = FindLineEnd(text + from, text + size);
        if (lf == nullptr) {
            return kNoFinalLineYet;
        }
        const char* line = text + from;
        const size_t length = static_cast<size_t>(LineTextEnd(line, lf) - line);
        const bool hasCode =
            length >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
        if (!hasCode || (length > 3 && line[3] != ' ' && line[3] != '-')) {
            return kNoReplyLine;
        }
        from = static_cast<size_t>(lf - text) + 1;
        if (length == 3 || line[3] == ' ') {
            return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        }
    }
}

// The lines are marked so that the server's words stand apart from the
// client's texts. Replies carry no credentials: an AUTH challenge is the
// server's, never the client's answer. Debug output never fails the exchange.
void WriteReplyToDebugOutput(const char* reply, size_t size) noexcept {
    try {
        if (!platform::DebugOutputWanted()) {
            return;
        }
        std::string lines;
        size_t from = 0;
        while (from < size) {
            const char* found = FindLineEnd(reply + from, reply + size);
            const size_t end = found == nullptr ? size : static_cast<size_t>(found - reply) + 1;
            lines += "<-- ";
            lines.append(reply + from, end - from);
            from = end;
        }
        platform::OutputDebugStringA(lines.c_str());
    } catch (...) {
    }
}

[[noreturn]] void RaiseNoReply(const char* text, size_t lineStart, size_t size) {
    WriteReplyToDebugOutput(text, size);
    THROW_SMTP(ERR_UNDEFINED_RESPONSE, "the server sent a line that is no SMTP reply: \"" +
                                           QuotedLine(text + lineStart, size - lineStart) + "\"");
}

void DescribeReply(const char* reply, SmtpFailure& failure) {
    failure.ReplyText.clear();
    failure.EnhancedStatus.clear();
    if (reply == nullptr) {
        return;
    }
    const char* end = reply + std::strlen(reply);
    for (const char* from = reply; from < end;) {
        const char* lf = FindLineEnd(from, end);
        const char* lineEnd = lf == nullptr ? end : LineTextEnd(from, lf);
        if (!failure.ReplyText.empty()) failure.ReplyText += '\n';
        const std::string line(from, lineEnd);
        failure.ReplyText += line;
        // Each line of a reply repeats the code; the final line's is the one that counts.
        if (line.size() > 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2])) {
            const std::string status = EnhancedStatusAt(line.substr(4));
            if (!status.empty() || failure.EnhancedStatus.empty()) failure.EnhancedStatus = status;
        }
        from = lf == nullptr ? end : lf + 1;
    }
}

bool ReplyHasKeyword(const char* reply, const char* keyword) {
    if (reply == nullptr || keyword == nullptr) {
        return false;
    }
    const size_t n = std::strlen(reply);
    const size_t k = std::strlen(keyword);
    if (n < k) {
        return false;
    }
    for (size_t i = 0; i + k <= n; ++i) {
        bool same = true;
        for (size_t j = 0; j < k && same; ++j) {
            same = AsciiLower(reply[i + j]) == AsciiLower(keyword[j]);
        }
        if (!same || i == 0) {
            continue;
        }
        const char before = reply[i - 1];
        if (before != '-' && before != ' ' && before != '=') {
            continue;
        }
        if (i + k >= n) {
            continue;
        }
        const char after = reply[i + k];
        // The keyword ends the line when CR LF or a bare LF follows it.
        if (after == ' ' || after == '=' || after == '\n' ||
            (after == '\r' && i + k + 1 < n && reply[i + k + 1] == '\n')) {
            return true;
        }
    }
    return false;
}
