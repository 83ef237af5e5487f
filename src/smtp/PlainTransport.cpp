// SPDX-License-Identifier: MIT
#include "smtp/PlainTransport.h"

#include "smtp/ECSmtp.h"
#include "smtp/SocketWait.h"

void PlainSocketTransport::Send(const char* data, size_t length, const WaitDeadline& deadline) {
    size_t offset = 0;
    while (offset < length) {
        AwaitSocket(Socket, platform::WAIT_WRITE, deadline, kPlainSendWait);
        const int sent = platform::send(Socket, data + offset, CallLength(length - offset), 0);
        if (sent == platform::SOCKET_ERROR && WouldBlock()) {
            continue;
        }
        if (sent <= 0) {
            THROW_SMTP(ERR_SEND_FAILED, kNoAdditionalInfo);
        }
        offset += static_cast<size_t>(sent);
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
