// SPDX-License-Identifier: MIT
// Reply handling: one complete reply collected from the transport and judged
// by its command's row, and the EHLO keyword test.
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

// Looks for the final line of a reply among the complete lines of the
// `size` bytes at `text` from `from` on. A line is complete when it ends
// with CR LF. The final line has three digits followed by a space, or is the
// three digits and CR LF alone; continuation lines carry a hyphen after the
// code. Returns the code, or -1; `from` moves past the complete lines examined.
int FindFinalLine(const char* text, size_t size, size_t& from) {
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

}  // namespace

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
    // The time-out bounds the whole reply from the line sent on, not each burst.
    const WaitDeadline deadline = WaitDeadline::In(row->recv_timeout);
    ReceiveBurst(deadline);
    size_t scanned = 0;
    const size_t first = std::strlen(RecvBuf.get());
    int replyCode = FindFinalLine(RecvBuf.get(), first, scanned);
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
            char info[128];
            std::snprintf(info, sizeof info, "reply does not fit RecvBuf (%zu bytes)",
                          kSmtpMaxText);
            THROW_SMTP(ERR_OUT_OF_MEMORY, info);
        }
        reply.append(RecvBuf.get(), chunk);
        replyCode = FindFinalLine(reply.data(), reply.size(), scanned);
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
    const WaitDeadline deadline = WaitDeadline::In(row->recv_timeout);
    // Replies to commands sent together may come in one burst.
    std::string reply;
    reply.swap(PendingReplies);
    size_t scanned = 0;
    int replyCode = FindFinalLine(reply.data(), reply.size(), scanned);
    while (replyCode < 0) {
        if (reply.size() > kSmtpMaxText) {
            char info[128];
            std::snprintf(info, sizeof info, "reply does not fit RecvBuf (%zu bytes)",
                          kSmtpMaxText);
            THROW_SMTP(ERR_OUT_OF_MEMORY, info);
        }
        ReceiveBurst(deadline);
        reply.append(RecvBuf.get(), std::strlen(RecvBuf.get()));
        replyCode = FindFinalLine(reply.data(), reply.size(), scanned);
    }
    PendingReplies.assign(reply, scanned, std::string::npos);
    reply.resize(scanned);
    if (reply.size() > kSmtpMaxText) {
        char info[128];
        std::snprintf(info, sizeof info, "reply does not fit RecvBuf (%zu bytes)", kSmtpMaxText);
        THROW_SMTP(ERR_OUT_OF_MEMORY, info);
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
    THROW_SMTP(row->error, diagnostic.data() + extra);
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
