// SPDX-License-Identifier: MIT
// Reply handling: one complete reply collected from the transport and judged
// by its command's row, and the EHLO keyword test.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "smtp/CSmtp.h"
#include "smtp/SocketWait.h"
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

// What FindFinalLine found.
constexpr int kNoFinalLineYet = -1;
constexpr int kNoReplyLine = -2;

// How much of a line that is no reply the diagnostic quotes.
constexpr size_t kQuotedLineBytes = 64;

// Looks for the final line of a reply among the complete lines of the
// `size` bytes at `text` from `from` on. A reply line is three digits alone,
// or three digits followed by a space (the final line) or a hyphen (a
// continuation line). Returns the final line's code; kNoFinalLineYet when
// the complete lines hold none; kNoReplyLine, with `from` at that line, when
// a complete line is no reply line at all (a server on the wrong port, such
// as an SSH or HTTP server). Otherwise `from` moves past the lines examined.
int FindFinalLine(const char* text, size_t size, size_t& from) {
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

// Each line of a complete reply to the debug output channel, marked "<-- " so
// that the server's words stand apart from the client's texts. Replies carry
// no credentials: an AUTH challenge is the server's, never the client's answer.
// Debug output never fails the exchange.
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

// What was received up to the line that is no reply goes to the debug
// output with it, so that a reader of the exchange sees what answered.
[[noreturn]] void RaiseNoReply(const char* text, size_t lineStart, size_t size) {
    WriteReplyToDebugOutput(text, size);
    THROW_SMTP(ERR_UNDEFINED_RESPONSE, "the server sent a line that is no SMTP reply: \"" +
                                           QuotedLine(text + lineStart, size - lineStart) + "\"");
}

// A reply longer than RecvBuf holds: refused before anything is copied.
[[noreturn]] void RaiseReplyTooLong() {
    char info[128];
    std::snprintf(info, sizeof info, "reply does not fit RecvBuf (%zu bytes)", kSmtpMaxText);
    ECSmtp error(ERR_OUT_OF_MEMORY, __LINE__, info);
    error.Failure().Cause = ZQ_CAUSE_PROTOCOL;
    throw error;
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

void CSmtp::AwaitReply(const SmtpCommandEntry* row) {
    if (row == nullptr) {
        return;
    }
    const int replyCode = ReceiveReply(row);
    if (replyCode != row->valid_reply_code) {
        RaiseReplyError(row, replyCode, std::string());
    }
}

int CSmtp::ReceiveReply(const SmtpCommandEntry* row) {
    try {
        return ReceiveWholeReply(row);
    } catch (ECSmtp& error) {
        error.AtStep(StepOfRow(row));
        throw;
    }
}

int CSmtp::ReceiveWholeReply(const SmtpCommandEntry* row) {
    // The time-out bounds the whole reply from the line sent on, not each burst.
    const WaitDeadline deadline = WaitDeadline::In(row->recv_timeout);
    ReceiveBurst(deadline);
    size_t scanned = 0;
    const size_t first = std::strlen(RecvBuf.get());
    int replyCode = FindFinalLine(RecvBuf.get(), first, scanned);
    if (replyCode == kNoReplyLine) {
        RaiseNoReply(RecvBuf.get(), scanned, first);
    }
    if (replyCode >= 0) {
        // The usual case: the whole reply came at once and is in RecvBuf already.
        WriteReplyToDebugOutput(RecvBuf.get(), first);
        return replyCode;
    }
    std::string reply(RecvBuf.get(), first);
    while (replyCode < 0) {
        ReceiveBurst(deadline);
        const size_t chunk = std::strlen(RecvBuf.get());
        // Refused before anything is copied: RecvBuf must hold the whole reply.
        if (reply.size() + chunk > kSmtpMaxText) {
            RaiseReplyTooLong();
        }
        reply.append(RecvBuf.get(), chunk);
        replyCode = FindFinalLine(reply.data(), reply.size(), scanned);
        if (replyCode == kNoReplyLine) {
            RaiseNoReply(reply.data(), scanned, reply.size());
        }
    }
    RecvBuf.Used(reply.size() + 1);
    std::memcpy(RecvBuf.get(), reply.data(), reply.size());
    RecvBuf[reply.size()] = '\0';
    WriteReplyToDebugOutput(reply.data(), reply.size());
    return replyCode;
}

void CSmtp::AwaitPipelinedReply(const SmtpCommandEntry* row) {
    const int replyCode = ReceivePipelinedReply(row);
    if (replyCode != row->valid_reply_code) {
        RaiseReplyError(row, replyCode, std::string());
    }
}

int CSmtp::ReceivePipelinedReply(const SmtpCommandEntry* row) {
    // The failure of a wait or a line that is no reply belongs to the
    // command whose reply it was, as in lock-step.
    try {
        return ReceiveNextPipelinedReply(row);
    } catch (ECSmtp& error) {
        error.AtStep(StepOfRow(row));
        throw;
    }
}

int CSmtp::ReceiveNextPipelinedReply(const SmtpCommandEntry* row) {
    const WaitDeadline deadline = WaitDeadline::In(row->recv_timeout);
    // Replies to commands sent together may come in one burst.
    std::string reply;
    reply.swap(PendingReplies);
    size_t scanned = 0;
    int replyCode = FindFinalLine(reply.data(), reply.size(), scanned);
    while (replyCode < 0) {
        if (replyCode == kNoReplyLine) {
            RaiseNoReply(reply.data(), scanned, reply.size());
        }
        if (reply.size() > kSmtpMaxText) {
            RaiseReplyTooLong();
        }
        ReceiveBurst(deadline);
        reply.append(RecvBuf.get(), std::strlen(RecvBuf.get()));
        replyCode = FindFinalLine(reply.data(), reply.size(), scanned);
    }
    PendingReplies.assign(reply, scanned, std::string::npos);
    reply.resize(scanned);
    if (reply.size() > kSmtpMaxText) {
        RaiseReplyTooLong();
    }
    RecvBuf.Used(reply.size() + 1);
    std::memcpy(RecvBuf.get(), reply.data(), reply.size());
    RecvBuf[reply.size()] = '\0';
    WriteReplyToDebugOutput(reply.data(), reply.size());
    return replyCode;
}

void CSmtp::RaiseReplyError(const SmtpCommandEntry* row, int replyCode, const std::string& extra) {
    const char* recvText = RecvBuf ? RecvBuf.get() : "NULL";
    // The lines of these rows carry credentials: never shown in a diagnostic.
    const char* sendText = (SendBuf && !RowCarriesCredentials(row)) ? SendBuf.get() : "NULL";
    const char* format =
        "reply_code = %d, pEntry->valid_reply_code = %d, command = %d, send_timeout = %d, "
        "recv_timeout = %d, error = %d, RecvBuf = %s, SendBuf = %s";
    const int length =
        std::snprintf(nullptr, 0, format, replyCode, row->valid_reply_code, row->command,
                      row->send_timeout, row->recv_timeout, row->error, recvText, sendText);
    std::vector<char> diagnostic(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    std::snprintf(diagnostic.data(), diagnostic.size(), format, replyCode, row->valid_reply_code,
                  row->command, row->send_timeout, row->recv_timeout, row->error, recvText,
                  sendText);
    ECSmtp error(row->error, __LINE__, diagnostic.data() + extra);
    SmtpFailure& failure = error.Failure();
    failure.Step = StepOfRow(row);
    failure.ReplyCode = replyCode;
    DescribeReply(RecvBuf ? RecvBuf.get() : nullptr, failure);
    throw error;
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
