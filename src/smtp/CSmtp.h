// SPDX-License-Identifier: MIT
// CSmtp, the SMTP client of one delivery: the mail object the mail service
// fills and sends. It keeps the server and security settings and the
// credentials, and puts together the parts that do the work: the message
// composer (sender, recipients, subject, body), the command channel (the
// connection and every exchange) and the session over it. Every failure is
// raised as ECSmtp.
//
// Beneath it:
//   MessageComposer  the message: envelope lines, header, body in data form
//   SmtpSession      connection, TLS, greeting, EHLO, AUTH (SaslMechanisms), QUIT
//   SmtpTransfer     the mail transaction over the session
//   SmtpChannel      socket, transport, SendBuf and RecvBuf, replies judged by row
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "smtp/ECSmtp.h"
#include "smtp/MessageComposer.h"
#include "smtp/SmtpChannel.h"
#include "smtp/SmtpSession.h"

class CSmtp {
public:
    // Starts the socket library (ERR_SOCKETS_INIT, ERR_SOCKETS_VERSION), reads
    // the host name (ERR_HOSTNAME_FAILED) and allocates the buffers
    // (ERR_OUT_OF_MEMORY).
    CSmtp();
    // Ends the session (QUIT when due), releases everything held.
    virtual ~CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    // ---- Settings ------------------------------------------------------------
    void SetServer(const std::string& server, uint16_t port, bool authRequired);
    // Any value is kept; only SECURITY_STARTTLS and SECURITY_IMPLICIT_TLS start TLS.
    void SetSecurity(int32_t type) { Settings.Security = type; }
    int32_t GetSecurity() const { return Settings.Security; }
    // UTF-8.
    void SetUserLogin(const std::string& login) { Settings.Login = login; }
    void SetUserPassword(const std::string& password);
    // An OAuth 2.0 bearer token; empty clears it. With a token, authentication
    // uses OAUTHBEARER or XOAUTH2 and nothing else.
    void SetOAuth2Token(const std::string& token);
    bool HasOAuth2Token() const { return !Settings.OAuth2Token.empty(); }
    // Bounds the waits that no command row governs: for the TCP connection
    // and for the whole TLS handshake. They default to kConnectWaitSeconds and
    // kTlsHandshakeWaitSeconds. Values below 1 count as 1 second.
    void SetConnectionWaits(int32_t connectSeconds, int32_t handshakeSeconds);

    // ---- The message (MessageComposer) ---------------------------------------
    void SetFromAddress(const std::string& address) { Composer.SetFromAddress(address); }
    void SetFromName(const std::string& name) { Composer.SetFromName(name); }
    void SetSubjectText(const std::string& subject) { Composer.SetSubjectText(subject); }
    void PushTo(const char* address, const char* name = nullptr) { Composer.PushTo(address, name); }
    void PushCc(const char* address, const char* name = nullptr) { Composer.PushCc(address, name); }
    void AddBodyLine(std::string text) { Composer.AddBodyLine(std::move(text)); }
    // The UTF-16 text stays the caller's and must stay unchanged until SendMail returns.
    void AddBodyLine(const char16_t* text) { Composer.AddBodyLine(text); }

    // ---- Sending ---------------------------------------------------------------
    // Opens the session when none is open, then runs the mail transaction.
    // On failure the connection is closed (QUIT when due) and the error raised.
    void SendMail();
    // QUIT when due, then the socket is closed. Never raises.
    void CloseConnection() noexcept { Session.Close(); }

    // Reads the host name afresh; returns it, or null when it is empty.
    const char* RefreshHostName();

    // ---- Read access -----------------------------------------------------------
    const std::string& GetHostName() const { return HostName; }
    const std::string& GetUserLogin() const { return Settings.Login; }
    const std::string& GetUserPassword() const { return Settings.Password; }
    const std::string& GetServerName() const { return Settings.Server; }
    uint16_t GetServerPort() const { return Settings.Port; }
    bool GetAuthRequired() const { return Settings.Authenticate; }
    const MessageComposer& Message() const { return Composer; }
    const SmtpChannel& Channel() const { return CommandChannel; }
    const SmtpSession& SessionState() const { return Session; }

private:
    // Released last, after the channel's socket is closed.
    struct SocketLibraryStartup {
        SocketLibraryStartup();
        ~SocketLibraryStartup();
        SocketLibraryStartup(const SocketLibraryStartup&) = delete;
        SocketLibraryStartup& operator=(const SocketLibraryStartup&) = delete;
    };

    SocketLibraryStartup SocketLibrary;
    std::string HostName;
    // What each session is opened with; the password and token are wiped when it goes.
    SessionSettings Settings;
    MessageComposer Composer;
    SmtpChannel CommandChannel;
    SmtpSession Session{CommandChannel};
};
