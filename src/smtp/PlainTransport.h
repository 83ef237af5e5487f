// SPDX-License-Identifier: MIT
// The plain socket transport. The socket is non-blocking: a send is tried
// first and waited for only when it would block; a recv follows a wait (a
// reply is never there the moment its command has left).
#pragma once

#include "platform/Platform.h"
#include "smtp/SmtpTransport.h"

class PlainSocketTransport final : public SmtpTransport {
public:
    // Talks over `socket`, which stays its owner's: the transport never closes it.
    explicit PlainSocketTransport(platform::SOCKET socket) : Socket(socket) {}

    // A partial send goes on with the first byte not yet sent; all errors
    // carry "NULL".
    void Send(const char* data, size_t length, const WaitDeadline& deadline) override;
    // One wait and one recv; on a failed wait or recv the buffer is unchanged.
    void Receive(char* buffer, size_t capacity, const WaitDeadline& deadline) override;
    bool Encrypted() const override { return false; }

private:
    platform::SOCKET Socket;
};
