// Helpers of the transport, TLS and reply tests: a client whose protected
// helpers are reachable, a loopback socket connected to the fake server and
// handed to the client, test rows with short time-outs, and a capture of the
// debug output channel.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// No system socket header here: its macros (AF_INET, SOL_SOCKET ...) would
// rewrite the platform layer's names. The POSIX side lives in ClientHarness.cpp.
#include "platform/Platform.h"
#include "smtp/CSmtp.h"

namespace zqtest {

class TestClient : public CSmtp {
public:
    using CSmtp::CloseSocket;
    using CSmtp::ComposeLine;
    using CSmtp::Exchange;
    using CSmtp::TransmitText;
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
            command != CMD_LOGIN_PASSWORD && command != CMD_DIGEST_RESPONSE) {
            lines.debug += text;
        }
    }
    return lines;
}

// A blocking connect to 127.0.0.1:port, then non-blocking as Connect leaves it.
// `bufferBytes` above 0 shrinks SO_SNDBUF and SO_RCVBUF before connecting.
// Returns the descriptor, or -1 (test failure added).
int ConnectLoopback(uint16_t port, int bufferBytes = 0);

// Waits until `count` bytes are readable on `fd`, at most 5 seconds.
bool WaitForBytes(int fd, int count);
// Waits until `fd` is readable, at most `milliseconds`.
bool WaitReadable(int fd, int milliseconds);
// Writes junk to `fd` until its send buffer stays full (the peer must not read).
void FillSendBuffer(int fd);
// Makes descriptors up to `highest` usable; false when the hard limit forbids it.
bool AllowDescriptor(int highest);
// Moves `fd` to descriptor number `target`; returns `target`, or -1.
int MoveDescriptor(int fd, int target);
// SIGPIPE back at its default action, and whether it still is.
void SetSigpipeDefault();
bool SigpipeAtDefault();
// Waits (at most 5 seconds) until the peer's reset has reached `fd`, then reads
// the pending error, which clears it. True when that error was ECONNRESET.
// Linux answers the first send after a reset with that error and no signal;
// only once it is cleared does a send get EPIPE, and with it SIGPIPE unless
// the send asks for none.
bool AwaitResetAndClearError(int fd);

// Opens a listener on 127.0.0.1 whose accept queue is full, so that a further
// connect stays in progress: the filler connections go into `fillers`.
// Returns the listener, or -1 (with `fillers` closed) when the queue never filled.
int OpenFullListener(uint16_t* port, std::vector<int>* fillers);
void CloseDescriptors(int listener, const std::vector<int>& fillers);

// Owns such a listener and its fillers.
class FullListener {
public:
    FullListener() { listener_ = OpenFullListener(&port_, &fillers_); }
    ~FullListener() { CloseDescriptors(listener_, fillers_); }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    bool Full() const { return listener_ >= 0; }
    uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<int> fillers_;
};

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

// Runs `body` and returns the ECSmtp it raises; fails the test when none is raised.
inline ECSmtp CatchSmtp(const std::function<void()>& body) {
    try {
        body();
    } catch (const ECSmtp& e) {
        return e;
    }
    ADD_FAILURE() << "no ECSmtp was raised";
    return ECSmtp(ERR_NONE, 0, "");
}

}  // namespace zqtest
