// SPDX-License-Identifier: MIT
// Fuzz target for server replies: the final-line scan of SmtpChannel::AwaitReply and
// ReplyHasKeyword. The input is sent as the server's reply over a socket pair
// whose far end is closed once everything is written, so every wait of the
// client ends at once: a time-out is a fault.
//
// The first input byte chooses how the reply is cut into chunks (0: as one
// stream; n: pieces of n bytes); the rest is the reply. The pair is of the
// packet kind, so each piece arrives in a recv of its own, as a TCP peer may
// deliver it. Build and run: see tests/fuzz/CMakeLists.txt.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/Posix.h"  // before any platform header: see there
#include "smtp/SmtpChannel.h"
#include "smtp/SmtpReply.h"

namespace {

// Past three buffers' worth the reply is refused; longer inputs add nothing.
constexpr size_t kMaxReply = 3 * kSmtpBufferSize;
// Each piece is queued in the pair before the client reads; a bounded count
// keeps them within the socket's send buffer.
constexpr size_t kMaxSmallPieces = 64;

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "fuzz fault: %s\n", what);
    std::abort();
}

std::vector<std::string> CutIntoPieces(const std::string& reply, size_t step) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < reply.size()) {
        const size_t length = (step == 0 || pieces.size() >= kMaxSmallPieces) ? kSmtpMaxText : step;
        pieces.push_back(reply.substr(at, length));
        at += pieces.back().size();
    }
    return pieces;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The code of the first final line among the complete lines of `text`; -1
// when there is none yet, -2 when a complete line before it is no reply line.
// A line ends at LF, a CR before it dropped; a reply line is three digits
// alone or followed by a blank (final) or a hyphen. The whole text is
// scanned afresh each time, as the rule reads.
int FirstFinalLineCode(const std::string& text) {
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const bool digits =
            line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
        if (!digits || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
            return -2;
        }
        if (line.size() == 3 || line[3] == ' ') {
            return std::stoi(line.substr(0, 3));
        }
    }
    return -1;
}

// What AwaitReply must do with these pieces: the error it raises (ERR_NONE
// when a final line is found), the reply collected and its code.
struct Expected {
    int32_t error = ERR_CONNECTION_CLOSED;
    std::string reply;
    int code = -1;
};

Expected Predict(const std::vector<std::string>& pieces) {
    Expected expected;
    for (const std::string& piece : pieces) {
        if (piece.find('\0') != std::string::npos) {
            expected.error = ERR_UNDEFINED_RESPONSE;
            return expected;
        }
        if (expected.reply.size() + piece.size() > kSmtpMaxText) {
            expected.error = ERR_OUT_OF_MEMORY;
            return expected;
        }
        expected.reply += piece;
        expected.code = FirstFinalLineCode(expected.reply);
        if (expected.code == -2) {
            expected.error = ERR_UNDEFINED_RESPONSE;
            return expected;
        }
        if (expected.code >= 0) {
            expected.error = ERR_NONE;
            return expected;
        }
    }
    return expected;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The keyword as a whole word: after "-", " " or "=", before " ", "=", CR LF or LF.
bool HasWholeWord(const std::string& reply, std::string keyword) {
    std::string text;
    for (const char c : reply) {
        text.push_back(Lower(c));
    }
    for (char& c : keyword) {
        c = Lower(c);
    }
    for (size_t at = text.find(keyword, 1); at != std::string::npos;
         at = text.find(keyword, at + 1)) {
        const char before = text[at - 1];
        const std::string after = text.substr(at + keyword.size(), 2);
        if ((before == '-' || before == ' ' || before == '=') && !after.empty() &&
            (after[0] == ' ' || after[0] == '=' || after[0] == '\n' || after == "\r\n")) {
            return true;
        }
    }
    return false;
}

void CheckKeywords(const char* reply) {
    for (const char* keyword : {"AUTH", "LOGIN", "PLAIN", "CRAM-MD5", "STARTTLS", ""}) {
        if (ReplyHasKeyword(reply, keyword) != HasWholeWord(reply, keyword)) {
            Fault("ReplyHasKeyword disagrees with the whole-word rule");
        }
    }
}

void CheckAwaitReply(const std::vector<std::string>& pieces) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
        Fault("socketpair");
    }
    for (const std::string& piece : pieces) {
        if (::send(pair[1], piece.data(), piece.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(piece.size())) {
            Fault("send to the pair");
        }
    }
    ::close(pair[1]);
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);

    const Expected expected = Predict(pieces);
    const SmtpCommandEntry row{CMD_EHLO, 1, 1, 250, ERR_REPLY_EHLO};
    SmtpChannel client;
    client.AttachSocket(pair[0]);
    int32_t error = ERR_NONE;
    std::string info;
    try {
        client.AwaitReply(&row);
    } catch (const ECSmtp& e) {
        error = e.ErrorId();
        info = e.AdditionalInfo();
    }

    if (expected.error == ERR_NONE && expected.code != 250) {
        const std::string head = "reply_code = " + std::to_string(expected.code) + ",";
        if (error != ERR_REPLY_EHLO || info.compare(0, head.size(), head) != 0) {
            Fault("a wrong reply code is not raised with its diagnostic");
        }
    } else if (error != expected.error) {
        Fault(error == ERR_SERVER_NOT_RESPONDING ? "waited although the peer had closed"
                                                 : "unexpected outcome of AwaitReply");
    }
    if (expected.error == ERR_NONE && client.RecvBufText() != expected.reply) {
        Fault("RecvBuf does not hold the collected reply");
    }
    if (error == ERR_NONE) {
        CheckKeywords(client.RecvBufText());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t step = data[0];
    const std::string reply(reinterpret_cast<const char*>(data) + 1,
                            size - 1 < kMaxReply ? size - 1 : kMaxReply);

    CheckKeywords(reply.c_str());
    CheckAwaitReply(CutIntoPieces(reply, step));
    return 0;
}
