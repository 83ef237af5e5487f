// SPDX-License-Identifier: MIT
// The SMTP session over a command channel: the TCP connection (every address
// of the server's name in turn), TLS from the first byte or through STARTTLS,
// the greeting, EHLO, authentication, and at the end QUIT. Everything it
// needs comes in its arguments; what the server announced comes back as
// plain fields.
#pragma once

#include <cstdint>
#include <string>

#include "smtp/MessageComposer.h"
#include "smtp/SmtpChannel.h"

enum SmtpSecurity : int32_t {
    SECURITY_PLAIN = 0,
    SECURITY_STARTTLS = 1,
    SECURITY_IMPLICIT_TLS = 2,
};

// The longest wait for the TCP connection, and for the whole TLS handshake.
constexpr int kConnectWaitSeconds = 180;
constexpr int kTlsHandshakeWaitSeconds = 180;

// What a session is opened with. The password and token are wiped when the
// settings go.
struct SessionSettings {
    SessionSettings() = default;
    SessionSettings(const SessionSettings&) = delete;
    SessionSettings& operator=(const SessionSettings&) = delete;
    ~SessionSettings();

    std::string Server;  // host name, or an IPv4 or IPv6 address
    uint16_t Port = 0;   // 0: the "mail" service's port, else 25
    // SECURITY_STARTTLS and SECURITY_IMPLICIT_TLS start TLS; any other value
    // is plain text.
    int32_t Security = SECURITY_PLAIN;
    bool Authenticate = true;  // authenticate when the server offers AUTH
    std::string Login;         // UTF-8; empty: no authentication
    std::string Password;      // UTF-8
    std::string OAuth2Token;   // with a token, OAUTHBEARER or XOAUTH2 and nothing else
    // Values below 1 count as 1 second.
    int32_t ConnectWaitSeconds = kConnectWaitSeconds;
    int32_t HandshakeWaitSeconds = kTlsHandshakeWaitSeconds;
};

// The reply to the last successful EHLO (the one after STARTTLS replaces the
// first), kept as it arrived, and what the transfer asks of it.
struct ServerCapabilities {
    std::string EhloReply;
    MessageServerTraits Traits;
    // True when the EHLO reply offers `keyword` (ReplyHasKeyword).
    bool Offers(const char* keyword) const;
};

class SmtpSession {
public:
    explicit SmtpSession(SmtpChannel& channel) : Connection(channel) {}
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    // Connects and runs greeting, EHLO, STARTTLS and AUTH; on return the
    // connection is ready for MAIL FROM. Every failure is raised, after the
    // connection has been closed (with QUIT unless the last reply was 530).
    void Open(const SessionSettings& settings);
    // QUIT under its row; the session has ended when it returns.
    void Quit();
    // QUIT when one is due (after a successful EHLO, on a sound connection),
    // then the socket is closed. Never raises.
    void Close() noexcept;
    // After the final dot of a pipelined mail: the QUIT sent with it is
    // answered within its row's time-out, and the connection closed; a
    // failure there no longer matters to the mail. Never raises.
    void EndAfterPipelinedQuit() noexcept;

    bool IsEhloDone() const { return EhloDone; }
    const ServerCapabilities& Capabilities() const { return Server; }
    // The local machine's name as the last EHLO read it.
    const std::string& LocalHostName() const { return HostName; }

private:
    void ConnectToServer(const std::string& host, uint16_t port, int32_t waitSeconds);
    // The name EHLO gives: the host name when it is a dotted domain name,
    // else the address literal of the connection's local address.
    std::string EhloName();
    void SendEhlo();
    void SendStartTls(const std::string& host, uint16_t port, int32_t waitSeconds);
    void Authenticate(const SessionSettings& settings, const std::string& host, uint16_t port);

    SmtpChannel& Connection;
    bool EhloDone = false;
    ServerCapabilities Server;
    std::string HostName;
};

// The local machine's name as the socket library reports it (ERR_HOSTNAME_FAILED,
// ERR_OUT_OF_MEMORY); the EHLO argument when it is a dotted domain name.
std::string ReadLocalHostName();

// The port a session connects to for the setting `port`: 0 asks for the
// mail service's port, 25 where the system names none.
uint16_t PortToConnectTo(uint16_t port);

// True when `name` is labels of letters, digits and hyphens joined by single
// dots (at least two, none empty): a domain name a server takes as the
// client's EHLO name.
bool IsDottedDomainName(const std::string& name);
