// SPDX-License-Identifier: MIT
#include "smtp/PlainTransport.h"

#include "smtp/ECSmtp.h"
#include "smtp/SocketWait.h"

void PlainSocketTransport::Send(const char* data, size_t length, const WaitDeadline& deadline) {
    size_t offset = 0;
    while (offset < length) {
        const int piece = CallLength(length - offset);
        const int sent =
            deadline.FromLastProgress()
                ? platform::SendPromptly(Socket, data + offset, piece, deadline.Remaining())
                : platform::SendWithin(Socket, data + offset, piece, deadline.Remaining(),
                                       Timeouts);
        if (sent > 0) {
            offset += static_cast<size_t>(sent);
            deadline.Sent(static_cast<size_t>(sent));
            continue;
        }
        if (sent == platform::kCallTimedOut) {
            THROW_SMTP(ERR_SERVER_NOT_RESPONDING, kNoAdditionalInfo);
        }
        // The plain writer's errors carry no error code, a failed wait's neither.
        THROW_SMTP(sent == platform::kCallWaitFailed ? ERR_SELECT_FAILED : ERR_SEND_FAILED,
                   kNoAdditionalInfo);
    }
}

void PlainSocketTransport::Receive(char* buffer, size_t capacity, const WaitDeadline& deadline) {
    const int received = platform::RecvWithin(Socket, buffer, CallLength(capacity - 1),
                                              deadline.Remaining(), Timeouts);
    if (received == platform::kCallTimedOut) {
        THROW_SMTP(ERR_SERVER_NOT_RESPONDING, kNoAdditionalInfo);
    }
    if (received == platform::kCallWaitFailed) {
        THROW_SMTP(ERR_SELECT_FAILED, SocketErrorInfo());
    }
    if (received < 0) {
        THROW_SMTP(ERR_RECV_FAILED, SocketErrorInfo());
    }
    buffer[static_cast<size_t>(received)] = '\0';
    if (received == 0) {
        THROW_SMTP(ERR_CONNECTION_CLOSED, kNoAdditionalInfo);
    }
    if (HoldsNul(buffer, static_cast<size_t>(received))) {
        THROW_SMTP(ERR_UNDEFINED_RESPONSE, "the reply holds a NUL byte");
    }
}
