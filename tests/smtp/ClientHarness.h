// SPDX-License-Identifier: MIT
// Helpers of the channel, session, TLS and reply tests: a loopback socket
// connected to the fake server and handed to a channel, a session opened
// with the settings a test names, test rows with short time-outs, and a
// capture of the debug output channel.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

// No system socket header here: its macros (AF_INET, SOL_SOCKET ...) would
// rewrite the platform layer's names. The system side lives in posix/ and win32/ClientSockets.cpp.
#include "platform/Platform.h"
#include "smtp/ClientSockets.h"
#include "smtp/SmtpChannel.h"
#include "smtp/SmtpSession.h"
#include "support/RaisedErrors.h"

namespace zqtest {

// A channel and the session over it, opened as a test says: the server, port
// and security, whether to authenticate, and login and password (null:
// none), with the waits and token set before; closed (QUIT when due) when it goes.
class SessionClient {
public:
    SessionClient() = default;
    SessionClient(const SessionClient&) = delete;
    SessionClient& operator=(const SessionClient&) = delete;
    // As the mail object ends a session: QUIT when one is due.
    ~SessionClient() { Session.Close(); }

    void Connect(const char* server, uint16_t port, int32_t security, bool authenticate,
                 const char* login, const char* password) {
        SessionSettings settings;
        settings.Server = server != nullptr ? server : "";
        settings.Port = port;
        settings.Security = security;
        settings.Authenticate = authenticate;
        settings.Login = login != nullptr ? login : "";
        settings.Password = password != nullptr ? password : "";
        settings.OAuth2Token = Token;
        settings.ConnectWaitSeconds = ConnectWait;
        settings.HandshakeWaitSeconds = HandshakeWait;
        Session.Open(settings);
    }
    void SetOAuth2Token(const std::string& token) { Token = token; }
    void SetConnectionWaits(int32_t connectSeconds, int32_t handshakeSeconds) {
        ConnectWait = connectSeconds;
        HandshakeWait = handshakeSeconds;
    }
    void CloseConnection() noexcept { Session.Close(); }
    bool IsEhloDone() const { return Session.IsEhloDone(); }
    const std::string& GetEhloReply() const { return Session.Capabilities().EhloReply; }
    platform::SOCKET GetSocket() const { return Channel.GetSocket(); }
    bool IsConnectionSound() const { return Channel.IsConnectionSound(); }
    bool HasTlsConnection() const { return Channel.HasTlsConnection(); }
    const char* RecvBufText() const { return Channel.RecvBufText(); }
    const char* SendBufText() const { return Channel.SendBufText(); }

    SmtpChannel Channel;
    SmtpSession Session{Channel};

private:
    std::string Token;
    int32_t ConnectWait = kConnectWaitSeconds;
    int32_t HandshakeWait = kTlsHandshakeWaitSeconds;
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
inline RowLines SendALineUnderEveryRow(SmtpChannel& client) {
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

inline void Attach(SmtpChannel& client, uint16_t port, int sendBufferBytes = 0) {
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
