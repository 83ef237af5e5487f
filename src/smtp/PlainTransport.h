// SPDX-License-Identifier: MIT
// The plain socket transport: every send and recv is one call bounded by the
// time left of its step (platform::SendWithin, RecvWithin), which waits only
// as long as the socket makes it.
#pragma once

#include "platform/Platform.h"
#include "smtp/SmtpTransport.h"

class PlainSocketTransport final : public SmtpTransport {
public:
    // Talks over `socket`, which stays its owner's: the transport never closes
    // it. `timeouts` are what the socket holds (its owner's, kept with the
    // socket; null: the transport keeps its own).
    explicit PlainSocketTransport(platform::SOCKET socket,
                                  platform::SocketTimeouts* timeouts = nullptr)
        : Socket(socket), Timeouts(timeouts != nullptr ? timeouts : &OwnTimeouts) {}

    // A partial send goes on with the first byte not yet sent; all errors
    // carry "NULL".
    void Send(const char* data, size_t length, const WaitDeadline& deadline) override;
    // One bounded recv; on a failed one the buffer is unchanged.
    void Receive(char* buffer, size_t capacity, const WaitDeadline& deadline) override;
    bool Encrypted() const override { return false; }

private:
    platform::SOCKET Socket;
    platform::SocketTimeouts OwnTimeouts;
    platform::SocketTimeouts* Timeouts;
};
