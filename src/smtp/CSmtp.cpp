// SPDX-License-Identifier: MIT
// The mail object: the socket library's start-up, the settings, and SendMail,
// which hands them to the session and the transfer.
#include "smtp/CSmtp.h"

#include "smtp/SecretText.h"
#include "smtp/SmtpTransfer.h"

CSmtp::SocketLibraryStartup::SocketLibraryStartup() {
    platform::WSADATA data{};
    if (platform::WSAStartup(0x0202, &data) != 0) {
        THROW_SMTP(ERR_SOCKETS_INIT, kNoAdditionalInfo);
    }
    if ((data.wVersion & 0xFF) != 2 || ((data.wVersion >> 8) & 0xFF) != 2) {
        platform::WSACleanup();
        THROW_SMTP(ERR_SOCKETS_VERSION, kNoAdditionalInfo);
    }
}

CSmtp::SocketLibraryStartup::~SocketLibraryStartup() { platform::WSACleanup(); }

CSmtp::CSmtp() : HostName(ReadLocalHostName()) {}

CSmtp::~CSmtp() {
    // Close never raises: QUIT when due, then the socket is closed; the
    // channel wipes its buffers when it goes.
    Session.Close();
    CommandChannel.WipeBuffers();
    CommandChannel.ReleaseTls();
}

void CSmtp::SetServer(const std::string& server, uint16_t port, bool authRequired) {
    Settings.Server = server;
    Settings.Port = port;
    Settings.Authenticate = authRequired;
}

void CSmtp::SetUserPassword(const std::string& password) {
    if (&password == &Settings.Password) {
        return;  // wiping first would erase the value being set
    }
    WipeText(Settings.Password);
    Settings.Password = password;
}

void CSmtp::SetOAuth2Token(const std::string& token) {
    if (&token == &Settings.OAuth2Token) {
        return;
    }
    WipeText(Settings.OAuth2Token);
    Settings.OAuth2Token = token;
}

void CSmtp::SetConnectionWaits(int32_t connectSeconds, int32_t handshakeSeconds) {
    // The session counts values below 1 as 1 second.
    Settings.ConnectWaitSeconds = connectSeconds;
    Settings.HandshakeWaitSeconds = handshakeSeconds;
}

const char* CSmtp::RefreshHostName() {
    HostName = ReadLocalHostName();
    return HostName.empty() ? nullptr : HostName.c_str();
}

void CSmtp::SendMail() {
    // Addresses that could change a command are refused before any byte of
    // this transaction is sent; an open connection is closed as after any
    // other failure.
    try {
        Composer.RefuseUnsafeAddresses();
    } catch (...) {
        Session.Close();
        throw;
    }

    if (!CommandChannel.IsOpen()) {
        // Open closes the connection itself when it fails.
        Session.Open(Settings);
    }

    try {
        TransferMessage(CommandChannel, Composer, Session);
    } catch (...) {
        Session.Close();
        throw;
    }
}
