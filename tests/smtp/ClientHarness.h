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
