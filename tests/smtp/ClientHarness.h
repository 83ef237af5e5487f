// SPDX-License-Identifier: MIT
// Helpers of the transport, TLS and reply tests: a client whose protected
// helpers are reachable, a loopback socket connected to the fake server and
// handed to the client, test rows with short time-outs, and a capture of the
// debug output channel.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

// No system socket header here: its macros (AF_INET, SOL_SOCKET ...) would
// rewrite the platform layer's names. The system side lives in posix/ and win32/ClientSockets.cpp.
#include "platform/Platform.h"
#include "smtp/CSmtp.h"
#include "smtp/ClientSockets.h"
#include "support/RaisedErrors.h"

namespace zqtest {

class TestClient : public CSmtp {
public:
    using CSmtp::CloseSocket;
    using CSmtp::ComposeLine;
    using CSmtp::DataFormState;
    using CSmtp::Exchange;
    using CSmtp::FlushQueuedData;
    using CSmtp::QueueData;
    using CSmtp::QueueDataForm;
    using CSmtp::TransmitText;
    using CSmtp::WipeBuffers;
    using CSmtp::WipeSendBuf;
};

// A row of `command` whose waits last `seconds` (1 where a time-out must be shown).
inline SmtpCommandEntry TestRow(int32_t command, int32_t validReplyCode, int32_t error,
                                int32_t seconds = 1) {
    return SmtpCommandEntry{command, seconds, seconds, validReplyCode, error};
}

// The lines a test sends, one under each command row: what the server must
// receive, and what the debug output may show (all but the credential rows').
struct RowLines {
    std::string wire;
    std::string debug;
};
inline RowLines SendALineUnderEveryRow(TestClient& client) {
    RowLines lines;
    for (int32_t command = 0; command < kSmtpCommandCount; ++command) {
        const SmtpCommandEntry row = TestRow(command, 0, 0);
        const std::string text = "text-of-row-" + std::to_string(command) + "\r\n";
        client.ComposeLine(text);
        client.FlushSendBuf(&row);
        lines.wire += text;
        if (command != CMD_AUTH_PLAIN && command != CMD_LOGIN_USER &&
            command != CMD_LOGIN_PASSWORD && command != CMD_DIGEST_RESPONSE &&
            command != CMD_AUTH_XOAUTH2 && command != CMD_AUTH_OAUTHBEARER) {
            lines.debug += text;
        }
    }
    return lines;
}

inline void Attach(CSmtp& client, uint16_t port, int sendBufferBytes = 0) {
    client.AttachSocket(ConnectLoopback(port, sendBufferBytes));
}

// Collects the texts written to the debug output channel while it lives.
class DebugCapture {
public:
    DebugCapture() {
        platform::SetDebugOutputSink([this](const char* text) {
            std::lock_guard<std::mutex> lock(mutex_);
            texts_.emplace_back(text);
        });
    }
    ~DebugCapture() { platform::SetDebugOutputSink({}); }
    std::string All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const std::string& text : texts_) {
            all += text;
        }
        return all;
    }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

}  // namespace zqtest
