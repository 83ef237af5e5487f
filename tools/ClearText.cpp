// SPDX-License-Identifier: MIT
#include "ClearText.h"

#include <vector>

namespace zqmail {

namespace {

constexpr const char* kServerMark = "<-- ";

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

std::vector<std::string> LinesOf(const std::string& transcript) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < transcript.size()) {
        size_t end = transcript.find('\n', from);
        if (end == std::string::npos) end = transcript.size();
        std::string line = transcript.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

// The last line of a reply: its code is followed by a space (or nothing).
bool FinalReplyLine(const std::string& line) {
    const size_t code = std::string(kServerMark).size();
    return StartsWith(line, kServerMark) && line.size() >= code + 3 &&
           (line.size() == code + 3 || line[code + 3] == ' ');
}

}  // namespace

bool PasswordCrossedInTheClear(const std::string& transcript) {
    bool afterEhloReply = false;  // the last line ended the reply to EHLO or HELO
    bool ehloSent = false;
    for (const std::string& line : LinesOf(transcript)) {
        // From the handshake on, everything travels inside TLS.
        if (StartsWith(line, "TLS: ")) return false;
        const bool fromServer = StartsWith(line, kServerMark);
        if (fromServer) {
            // A reply with no client text before it answers a hidden line.
            if (afterEhloReply) return true;
            afterEhloReply = ehloSent && FinalReplyLine(line);
            if (afterEhloReply) ehloSent = false;
            continue;
        }
        afterEhloReply = false;
        if (StartsWith(line, "AUTH LOGIN")) return true;
        if (StartsWith(line, "AUTH ")) return false;
        ehloSent = StartsWith(line, "EHLO ") || StartsWith(line, "HELO ");
    }
    return false;
}

}  // namespace zqmail
