// SPDX-License-Identifier: MIT
#include "smtp/PlainTransport.h"

#include "smtp/ECSmtp.h"
#include "smtp/SocketWait.h"

void PlainSocketTransport::Send(const char* data, size_t length, const WaitDeadline& deadline) {
    size_t offset = 0;
    // Each send is tried first: a socket with room takes the bytes at once,
    // and only one that would block is waited for. Any other failure is
    // judged after a wait, as if it had come first, so that a socket that is
    // no socket still fails its wait and a broken connection its send.
    bool mustWait = false;
    while (offset < length) {
        if (mustWait) {
            AwaitSocket(Socket, platform::WAIT_WRITE, deadline, kPlainSendWait);
        }
        const int sent = platform::send(Socket, data + offset, CallLength(length - offset), 0);
        if (sent > 0) {
            offset += static_cast<size_t>(sent);
            deadline.Sent(static_cast<size_t>(sent));
            mustWait = false;
            continue;
        }
        const bool wouldBlock = sent == platform::SOCKET_ERROR && WouldBlock();
        if (mustWait && !wouldBlock) {
            THROW_SMTP(ERR_SEND_FAILED, kNoAdditionalInfo);
        }
        mustWait = true;
    }
}

void PlainSocketTransport::Receive(char* buffer, size_t capacity, const WaitDeadline& deadline) {
    int received = 0;
    for (;;) {
        AwaitSocket(Socket, platform::WAIT_READ, deadline, kPeerWait);
        received = platform::recv(Socket, buffer, CallLength(capacity - 1), 0);
        if (received == platform::SOCKET_ERROR && WouldBlock()) {
            continue;
        }
        if (received == platform::SOCKET_ERROR) {
            THROW_SMTP(ERR_RECV_FAILED, SocketErrorInfo());
        }
        break;
    }
    buffer[static_cast<size_t>(received)] = '\0';
    if (received == 0) {
        THROW_SMTP(ERR_CONNECTION_CLOSED, kNoAdditionalInfo);
    }
    if (HoldsNul(buffer, static_cast<size_t>(received))) {
        THROW_SMTP(ERR_UNDEFINED_RESPONSE, "the reply holds a NUL byte");
    }
}
