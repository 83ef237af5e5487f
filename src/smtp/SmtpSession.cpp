// SPDX-License-Identifier: MIT
// The SMTP session: the TCP connection, TLS from the first byte or through
// STARTTLS, greeting, EHLO, authentication, QUIT and closing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "smtp/CSmtp.h"
#include "smtp/ServerAddresses.h"
#include "smtp/SocketWait.h"

namespace {

// Additional texts carry at most a few numbers.
constexpr size_t kInfoBufferSize = 256;

// The port when neither the caller nor the services database names one.
constexpr uint16_t kDefaultSmtpPort = 25;

// The wait for the TCP connection: its own time-out error.
constexpr SocketWaitRule kConnectWait{ERR_CONNECT_TIMEOUT, true};

std::string ConnectFailureInfo(int error, int result, int pendingError) {
    char info[kInfoBufferSize];
    std::snprintf(info, sizeof info, "WSAGetLastError = %d, res = %d, optVal = %d", error, result,
                  pendingError);
    return info;
}

bool IsDomainNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// The socket's local address as an RFC 5321 address literal: "[192.0.2.7]"
// or "[IPv6:2001:db8::7]"; empty when it cannot be read.
std::string LocalAddressLiteral(platform::SOCKET socket) {
    platform::SOCKADDR_INET local{};
    int length = static_cast<int>(sizeof local);
    if (platform::getsockname(socket, &local, &length) != 0) {
        return std::string();
    }
    const std::string text = platform::AddressText(local);
    if (text.empty()) {
        return text;
    }
    return local.si_family == platform::kAfInet6 ? "[IPv6:" + text + "]" : "[" + text + "]";
}

}  // namespace

bool IsDottedDomainName(const std::string& name) {
    return name.find('.') != std::string::npos &&
           std::all_of(name.begin(), name.end(), IsDomainNameCharacter);
}

bool CSmtp::Connect(const char* server, uint16_t port, int32_t security, bool authenticate,
                    const char* login, const char* password) {
    // A new session owes nothing to an earlier one: a socket still held is let
    // go, and no QUIT is due until this session's own EHLO succeeded.
    CloseSocket();
    EhloDone = false;
    EhloReply.clear();
    PendingReplies.clear();
    Offers8BitMime = false;
    const char* host = server ? server : "";

    try {
        if (port == 0) {
            port = platform::ServicePort("mail");
            if (port == 0) {
                port = kDefaultSmtpPort;
            }
        }
        SessionHost = host;
        SessionPort = port;

        // One address connects on its own; several race, each started 250 ms
        // after the one before (ConnectToFirstOf), and when none connects,
        // the last one's error is the one raised.
        std::vector<platform::SOCKADDR_INET> addresses;
        try {
            addresses = ServerAddresses(host, port);
        } catch (ECSmtp& error) {
            error.AtStep(ZQ_STEP_RESOLVE);
            throw;
        }
        try {
            if (addresses.size() == 1) {
                ConnectTo(addresses.front());
            } else {
                ConnectToFirstOf(addresses);
            }
        } catch (ECSmtp& error) {
            error.AtStep(ZQ_STEP_CONNECT);
            throw;
        }
        ConnectionSound = true;

        if (security != SECURITY_KEEP) {
            SetSecurity(security);
        }
        const int32_t active = GetSecurity();
        if (active == SECURITY_STARTTLS || active == SECURITY_IMPLICIT_TLS) {
            // The certificate must name the host this session connects to.
            if (ServerName != host) {
                SetServer(host, ServerPort, AuthRequired);
            }
            CreateTlsContext();
            if (active == SECURITY_IMPLICIT_TLS) {
                TlsHandshake();
            }
        }

        AwaitReply(LookupCommand(CMD_GREETING));
        SendEhlo();
        if (active == SECURITY_STARTTLS) {
            SendStartTls();
            SendEhlo();
        }

        if (authenticate && EhloOffers("AUTH")) {
            try {
                Authenticate(login, password);
            } catch (ECSmtp& error) {
                error.AtStep(ZQ_STEP_AUTH);
                throw;
            }
        }
        return true;
    } catch (...) {
        // A server that has just answered 530 is not sent a QUIT.
        const char* reply = RecvBufText();
        if (reply && std::strncmp(reply, "530", 3) == 0) {
            EhloDone = false;
        }
        CloseConnection();
        throw;
    }
}

platform::SOCKET CSmtp::OpenSocketFor(const platform::SOCKADDR_INET& address) {
    const platform::SOCKET s = platform::socket(address.si_family, platform::SOCK_STREAM, 0);
    if (s == platform::INVALID_SOCKET) {
        return s;
    }
    // Every text goes out whole in one flush and waits for the reply;
    // Nagle's algorithm would hold a second small write until the server's
    // delayed ACK (about 40 ms a mail). Without the option the session still
    // works, only slower, so a refusal is not an error.
    const uint32_t noDelay = 1;
    platform::setsockopt(s, platform::kIpprotoTcp, platform::kTcpNoDelay,
                         reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    return s;
}

void CSmtp::ConnectTo(const platform::SOCKADDR_INET& address) {
    Socket = OpenSocketFor(address);
    if (Socket == platform::INVALID_SOCKET) {
        THROW_SMTP(ERR_INVALID_SOCKET, kNoAdditionalInfo);
    }
    SocketHolds = platform::SocketTimeouts();
    int pendingError = 0;
    const int outcome = platform::ConnectWithin(Socket, &address, static_cast<int>(sizeof address),
                                                WaitDeadline::In(ConnectWaitSeconds).Remaining(),
                                                &SocketHolds, &pendingError);
    RaiseConnectFailure(outcome, pendingError);
}

void CSmtp::ConnectToFirstOf(const std::vector<platform::SOCKADDR_INET>& addresses) {
    // RFC 8305: the next address 250 ms after the one before while that one
    // still tries, so a silent address costs a quarter second, not the
    // whole connection wait, which bounds all attempts together.
    constexpr platform::TIMEVAL kStagger{0L, 250000L};
    platform::ConnectRace race;
    const int outcome = platform::ConnectFirstOf(
        addresses.data(), addresses.size(), WaitDeadline::In(ConnectWaitSeconds).Remaining(),
        kStagger, [this](const platform::SOCKADDR_INET& address) { return OpenSocketFor(address); },
        &race);
    SocketHolds = platform::SocketTimeouts();
    Socket = race.socket;
    if (outcome == platform::kNoSocketMade) {
        THROW_SMTP(ERR_INVALID_SOCKET, kNoAdditionalInfo);
    }
    RaiseConnectFailure(outcome, race.pendingError);
}

void CSmtp::RaiseConnectFailure(int outcome, int pendingError) {
    switch (outcome) {
        case 0:
            return;
        case platform::kConnectModeFailed:
            THROW_SMTP(ERR_IOCTL_FAILED, kNoAdditionalInfo);
        case platform::kCallTimedOut:
            THROW_SMTP(kConnectWait.timeoutError, kNoAdditionalInfo);
        case platform::kCallWaitFailed:
            THROW_SMTP(ERR_SELECT_FAILED, SocketErrorInfo());
        case platform::kConnectFailedUnderWay:
            // Reported as the wait that saw the failure reports it.
            {
                ECSmtp error(ERR_SELECT_FAILED, __LINE__,
                             ConnectFailureInfo(platform::WSAGetLastError(), 1, pendingError));
                error.Failure().SystemError = pendingError;
                throw error;
            }
        default:
            THROW_SMTP(ERR_CONNECT_FAILED, kNoAdditionalInfo);
    }
}

void CSmtp::SendEhlo() {
    Exchange(CMD_EHLO, "EHLO " + EhloName() + "\r\n");
    EhloReply = RecvBufText();
    Offers8BitMime = EhloOffers("8BITMIME");
    EhloDone = true;
}

void CSmtp::SendStartTls() {
    if (!EhloOffers("STARTTLS")) {
        ECSmtp error(ERR_STARTTLS_UNSUPPORTED, __LINE__, kNoAdditionalInfo);
        error.Failure().Step = ZQ_STEP_STARTTLS;
        error.Failure().Cause = ZQ_CAUSE_TLS;
        throw error;
    }
    Exchange(CMD_STARTTLS, "STARTTLS\r\n");
    TlsHandshake();
}

std::string CSmtp::EhloName() {
    const char* host = RefreshHostName();
    const std::string name = host ? StripLineBreaks(host) : std::string();
    if (IsDottedDomainName(name)) {
        return name;
    }
    // RFC 5321 section 4.1.3: without a domain name of its own the client
    // names itself by the address its connection comes from; servers that
    // check HELO names refuse a bare host name.
    const std::string literal = LocalAddressLiteral(Socket);
    if (!literal.empty()) {
        return literal;
    }
    return name.empty() ? std::string("domain") : name;
}

bool CSmtp::EhloOffers(const char* keyword) const {
    return ReplyHasKeyword(EhloReply.c_str(), keyword);
}

void CSmtp::SendQuit() {
    Exchange(CMD_QUIT, "QUIT\r\n");
    EhloDone = false;
}

void CSmtp::CloseConnection() noexcept {
    // QUIT is due after a successful EHLO, and only on a sound connection: a
    // reply that refused a command leaves it sound, a failed byte stream not.
    if (EhloDone && ConnectionSound && Socket != platform::INVALID_SOCKET) {
        try {
            SendQuit();
        } catch (...) {
            // The server did not take the QUIT: end the connection hard. The
            // error has nowhere to go; the session is over either way.
            platform::shutdown(Socket, platform::SD_BOTH);
        }
    }
    CloseSocket();
}
