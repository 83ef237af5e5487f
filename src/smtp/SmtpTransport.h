// SPDX-License-Identifier: MIT
// The byte stream an SMTP session runs over: the plain socket, or TLS on it.
// The client writes its lines to it and reads the server's bytes from it
// without asking which; STARTTLS swaps one for the other on the same socket.
#pragma once

#include <cstddef>
#include <cstdint>

class WaitDeadline;

class SmtpTransport {
public:
    virtual ~SmtpTransport() = default;

    // Transmits all `length` bytes at `data` by `deadline`, or raises ECSmtp
    // (ERR_SERVER_NOT_RESPONDING when the deadline passes first); tells the
    // deadline of every byte sent (WaitDeadline::Sent).
    virtual void Send(const char* data, size_t length, const WaitDeadline& deadline) = 0;

    // Receives what has arrived into `buffer` as NUL-terminated text; at most
    // `capacity` - 1 bytes, so that the NUL fits. Waits at most until
    // `deadline`; raises ERR_CONNECTION_CLOSED when the server has closed the
    // connection before sending anything.
    virtual void Receive(char* buffer, size_t capacity, const WaitDeadline& deadline) = 0;

    // True when the bytes travel through TLS.
    virtual bool Encrypted() const = 0;

protected:
    SmtpTransport() = default;
    SmtpTransport(const SmtpTransport&) = delete;
    SmtpTransport& operator=(const SmtpTransport&) = delete;
};

// A text holds a NUL byte: a reply with one would hide the rest from every reader.
bool HoldsNul(const char* data, size_t length);

// The most one send or read call of the socket or TLS library takes at once.
int CallLength(size_t remaining);
