// SPDX-License-Identifier: MIT
// Reading replies: the final line, what a refusing reply said, the EHLO
// keyword test, the debug output.
#include "smtp/SmtpReply.h"

#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "smtp/ECSmtp.h"
#include "unicode/AsciiText.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first CR LF in [from, end), or null.
const char* FindCrLf(const char* from, const char* end) {
    while (from < end) {
        const void* cr = std::memchr(from, '\r', static_cast<size_t>(end - from));
        if (cr == nullptr) {
            return nullptr;
        }
        const char* at = static_cast<const char*>(cr);
        if (at + 1 < end && at[1] == '\n') {
            return at;
        }
        from = at + 1;
    }
    return nullptr;
}

}  // namespace

int FindFinalReplyLine(const char* text, size_t size, size_t& from) {
    for (;;) {
        const char* crlf = FindCrLf(text + from, text + size);
        if (crlf == nullptr) {
            return -1;
        }
        const size_t end = static_cast<size_t>(crlf - text);
        const size_t length = end + 2 - from;
        const char* line = text + from;
        from = end + 2;
        if (length >= 5 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
            (length == 5 || line[3] == ' ')) {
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
            const char* found = FindCrLf(reply + from, reply + size);
            const size_t end = found == nullptr ? size : static_cast<size_t>(found - reply) + 2;
            lines += "<-- ";
            lines.append(reply + from, end - from);
            from = end;
        }
        platform::OutputDebugStringA(lines.c_str());
    } catch (...) {
    }
}

namespace {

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

void DescribeReply(const char* reply, SmtpFailure& failure) {
    failure.ReplyText.clear();
    failure.EnhancedStatus.clear();
    if (reply == nullptr) {
        return;
    }
    const char* end = reply + std::strlen(reply);
    for (const char* from = reply; from < end;) {
        const char* crlf = FindCrLf(from, end);
        const char* lineEnd = crlf == nullptr ? end : crlf;
        if (!failure.ReplyText.empty()) failure.ReplyText += '\n';
        const std::string line(from, lineEnd);
        failure.ReplyText += line;
        // Each line of a reply repeats the code; the final line's is the one that counts.
        if (line.size() > 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2])) {
            const std::string status = EnhancedStatusAt(line.substr(4));
            if (!status.empty() || failure.EnhancedStatus.empty()) failure.EnhancedStatus = status;
        }
        from = crlf == nullptr ? end : crlf + 2;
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
        if (after == ' ' || after == '=' ||
            (after == '\r' && i + k + 1 < n && reply[i + k + 1] == '\n')) {
            return true;
        }
    }
    return false;
}
