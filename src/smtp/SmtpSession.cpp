// SPDX-License-Identifier: MIT
// The SMTP session: the TCP connection, TLS from the first byte or through
// STARTTLS, greeting, EHLO, authentication, QUIT and closing.
#include "smtp/SmtpSession.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "smtp/SaslMechanisms.h"
#include "smtp/SecretText.h"
#include "smtp/ServerAddresses.h"
#include "smtp/SmtpReply.h"

namespace {

// The port when neither the caller nor the services database names one.
constexpr uint16_t kDefaultSmtpPort = 25;

// gethostname is asked for at most this many bytes, the NUL included.
constexpr int kHostNameBufferSize = 255;

// The reply that carries a challenge.
constexpr int kContinueReplyCode = 334;

int32_t AtLeastOneSecond(int32_t seconds) { return seconds > 0 ? seconds : 1; }

bool IsDomainNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

bool StartsTls(int32_t security) {
    return security == SECURITY_STARTTLS || security == SECURITY_IMPLICIT_TLS;
}

// A bearer token's AUTH line, in SendBuf-sized pieces, and its final reply:
// a 334 error challenge (Base64 JSON saying why the token was refused) is
// answered as the mechanism says, and the server's final reply then says how
// the exchange ended.
void SendBearerToken(SmtpChannel& channel, const SaslMechanism& mechanism, const SaslStep& step) {
    const SmtpCommandEntry* row = LookupCommand(step.Command);
    try {
        channel.TransmitLongLine(*step.Line, row);
    } catch (...) {
        channel.WipeSendBuf();
        throw;
    }
    channel.WipeSendBuf();

    int replyCode = channel.ReceiveReply(row);
    if (replyCode == kContinueReplyCode) {
        const std::string errorJson =
            StripLineBreaks(DecodeSaslChallenge(channel.RecvBufText()).c_str());
        channel.ComposeLine(mechanism.ErrorChallengeAnswer);
        channel.FlushSendBuf(row);
        replyCode = channel.ReceiveReply(row);
        if (replyCode != row->valid_reply_code) {
            try {
                channel.RaiseReplyError(row, replyCode, ", error JSON = " + errorJson);
            } catch (ECSmtp& error) {
                error.Failure().Detail = errorJson;
                throw;
            }
        }
        return;
    }
    if (replyCode != row->valid_reply_code) {
        channel.RaiseReplyError(row, replyCode, std::string());
    }
}

// Runs `mechanism` to its end: each line under its row, each 334 reply's
// challenge handed to the mechanism for the next line.
void RunSasl(SmtpChannel& channel, const SaslMechanism& mechanism,
             const SaslCredentials& credentials) {
    std::vector<std::string> challenges;
    for (;;) {
        SaslStep step;
        mechanism.Answer(challenges, credentials, step);
        if (mechanism.ErrorChallengeAnswer != nullptr) {
            SendBearerToken(channel, mechanism, step);
            return;
        }
        channel.Exchange(step.Command, *step.Line);
        if (step.Last) {
            return;
        }
        challenges.push_back(DecodeSaslChallenge(channel.RecvBufText()));
    }
}

}  // namespace

SessionSettings::~SessionSettings() {
    WipeText(Password);
    WipeText(OAuth2Token);
}

uint16_t PortToConnectTo(uint16_t port) {
    if (port != 0) {
        return port;
    }
    const uint16_t service = platform::ServicePort("mail");
    return service != 0 ? service : kDefaultSmtpPort;
}

bool IsDottedDomainName(const std::string& name) {
    // RFC 5321's Domain: labels joined by dots, none of them empty, so no
    // leading, trailing or doubled dot (servers refuse "vm." as not qualified).
    return name.find('.') != std::string::npos &&
           std::all_of(name.begin(), name.end(), IsDomainNameCharacter) && name.front() != '.' &&
           name.back() != '.' && name.find("..") == std::string::npos;
}

bool ServerCapabilities::Offers(const char* keyword) const {
    return ReplyHasKeyword(EhloReply.c_str(), keyword);
}

std::string ReadLocalHostName() {
    std::unique_ptr<char[]> name(new (std::nothrow) char[kHostNameBufferSize]);
    if (!name) {
        THROW_SMTP(ERR_OUT_OF_MEMORY, kNoAdditionalInfo);
    }
    std::memset(name.get(), 0, kHostNameBufferSize);
    if (platform::gethostname(name.get(), kHostNameBufferSize) != 0) {
        THROW_SMTP(ERR_HOSTNAME_FAILED, kNoAdditionalInfo);
    }
    name[kHostNameBufferSize - 1] = '\0';
    return name.get();
}

void SmtpSession::Open(const SessionSettings& settings) {
    // A new session owes nothing to an earlier one: a socket still held is let
    // go, and no QUIT is due until this session's own EHLO succeeded.
    Connection.CloseSocket();
    Connection.ClearPendingReplies();
    EhloDone = false;
    Server = ServerCapabilities();
    try {
        const uint16_t port = PortToConnectTo(settings.Port);
        const std::string& host = settings.Server;
        ConnectToServer(host, port, AtLeastOneSecond(settings.ConnectWaitSeconds));

        const int32_t handshakeWait = AtLeastOneSecond(settings.HandshakeWaitSeconds);
        if (StartsTls(settings.Security)) {
            Connection.CreateTlsContext();
            if (settings.Security == SECURITY_IMPLICIT_TLS) {
                // The certificate must name the host this session connects to;
                // sessions are resumed with its server and port.
                Connection.TlsHandshake(host, port, handshakeWait);
            }
        }

        Connection.AwaitReply(LookupCommand(CMD_GREETING));
        SendEhlo();
        if (settings.Security == SECURITY_STARTTLS) {
            SendStartTls(host, port, handshakeWait);
            SendEhlo();
        }

        if (settings.Authenticate && Server.Offers("AUTH")) {
            try {
                Authenticate(settings, host, port);
            } catch (ECSmtp& error) {
                error.AtStep(ZQ_STEP_AUTH);
                throw;
            }
        }
    } catch (...) {
        // A server that has just answered 530 is not sent a QUIT.
        const char* reply = Connection.RecvBufText();
        if (reply && std::strncmp(reply, "530", 3) == 0) {
            EhloDone = false;
        }
        Close();
        throw;
    }
}

void SmtpSession::ConnectToServer(const std::string& host, uint16_t port, int32_t waitSeconds) {
    std::vector<platform::SOCKADDR_INET> addresses;
    try {
        addresses = ServerAddresses(host, port);
    } catch (ECSmtp& error) {
        error.AtStep(ZQ_STEP_RESOLVE);
        throw;
    }
    // One address connects on its own; several race, each started 250 ms
    // after the one before, and when none connects, the last one's error is
    // the one raised.
    try {
        if (addresses.size() == 1) {
            Connection.ConnectTo(addresses.front(), waitSeconds);
        } else {
            Connection.ConnectToFirstOf(addresses, waitSeconds);
        }
    } catch (ECSmtp& error) {
        error.AtStep(ZQ_STEP_CONNECT);
        throw;
    }
}

std::string SmtpSession::EhloName() {
    HostName = ReadLocalHostName();
    const std::string name = StripLineBreaks(HostName.c_str());
    if (IsDottedDomainName(name)) {
        return name;
    }
    // RFC 5321 section 4.1.3: without a domain name of its own the client
    // names itself by the address its connection comes from; servers that
    // check HELO names refuse a bare host name.
    const std::string literal = Connection.LocalAddressLiteral();
    if (!literal.empty()) {
        return literal;
    }
    return name.empty() ? std::string("domain") : name;
}

void SmtpSession::SendEhlo() {
    Connection.Exchange(CMD_EHLO, "EHLO " + EhloName() + "\r\n");
    Server.EhloReply = Connection.RecvBufText();
    Server.Traits.Offers8BitMime = Server.Offers("8BITMIME");
    Server.Traits.OffersSmtpUtf8 = Server.Offers("SMTPUTF8");
    EhloDone = true;
}

void SmtpSession::SendStartTls(const std::string& host, uint16_t port, int32_t waitSeconds) {
    if (!Server.Offers("STARTTLS")) {
        ECSmtp error(ERR_STARTTLS_UNSUPPORTED, __LINE__, kNoAdditionalInfo);
        error.Failure().Step = ZQ_STEP_STARTTLS;
        error.Failure().Cause = ZQ_CAUSE_TLS;
        throw error;
    }
    Connection.Exchange(CMD_STARTTLS, "STARTTLS\r\n");
    Connection.TlsHandshake(host, port, waitSeconds);
}

void SmtpSession::Authenticate(const SessionSettings& settings, const std::string& host,
                               uint16_t port) {
    const bool bearer = !settings.OAuth2Token.empty();
    if (settings.Login.empty()) {
        // A relay may offer AUTH and still take mail from a client that does
        // not authenticate (an Exchange receive connector does by default):
        // without a login the server decides.
        if (!bearer) {
            return;
        }
        THROW_SMTP(ERR_NO_LOGIN, kNoAdditionalInfo);
    }
    if (!bearer && settings.Password.empty()) {
        THROW_SMTP(ERR_NO_PASSWORD, kNoAdditionalInfo);
    }
    const SaslMechanism* mechanism =
        ChooseSaslMechanism([this](const char* name) { return Server.Offers(name); },
                            Connection.HasTlsConnection(), bearer);
    if (mechanism == nullptr) {
        if (bearer) {
            // A token is never sent through LOGIN or PLAIN.
            THROW_SMTP(ERR_AUTH_LOGIN_UNSUPPORTED,
                       "the server offers neither OAUTHBEARER nor XOAUTH2");
        }
        return;  // none of the four offered: the transfer goes on unauthenticated
    }

    SaslCredentials credentials;
    credentials.Login = settings.Login;
    credentials.Password = settings.Password;
    credentials.Token = settings.OAuth2Token;
    credentials.Host = host;
    credentials.Port = port;
    if (std::strcmp(mechanism->Name, "DIGEST-MD5") == 0) {
        credentials.ClientNonce = NewDigestClientNonce();
        const std::string peer = Connection.PeerAddressText();
        if (!peer.empty()) {
            credentials.DigestUri = "smtp/" + peer;
        }
    }
    RunSasl(Connection, *mechanism, credentials);
}

void SmtpSession::Quit() {
    Connection.Exchange(CMD_QUIT, "QUIT\r\n");
    EhloDone = false;
}

void SmtpSession::EndAfterPipelinedQuit() noexcept {
    try {
        Connection.ReceivePipelinedReply(LookupCommand(CMD_QUIT));
    } catch (...) {
        // The message is delivered; the session ends either way.
    }
    EhloDone = false;
    Connection.ClearPendingReplies();
    Connection.CloseSocket();
}

void SmtpSession::Close() noexcept {
    // QUIT is due after a successful EHLO, and only on a sound connection: a
    // reply that refused a command leaves it sound, a failed byte stream not.
    if (EhloDone && Connection.IsConnectionSound() && Connection.IsOpen()) {
        try {
            Quit();
        } catch (...) {
            // The server did not take the QUIT: end the connection hard. The
            // error has nowhere to go; the session is over either way.
            Connection.ShutdownSocket();
        }
    }
    Connection.CloseSocket();
}
