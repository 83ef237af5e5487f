// The plain socket transport: SendBuf out, one reply burst into RecvBuf. The
// socket is non-blocking, so every send and recv follows a wait on it that
// the command's row bounds.
#include <climits>
#include <cstdio>
#include <cstring>

#include "smtp/CSmtp.h"
#include "smtp/SocketWaits.h"

using smtp_detail::SocketErrorInfo;
using smtp_detail::WaitSeconds;
using smtp_detail::WouldBlock;

void CSmtp::FlushSendBuf(const SmtpCommandEntry* row) {
    if (row == nullptr) {
        return;
    }
    if (TlsConnection) {
        TlsFlushSendBuf(row);
        return;
    }
    if (!SendBuf) {
        THROW_SMTP(ERR_SEND_BUFFER_EMPTY, kNoAdditionalInfo);
    }
    size_t remaining = std::strlen(SendBuf.get());
    size_t offset = 0;
    while (remaining > 0) {
        const platform::TIMEVAL timeout = WaitSeconds(row->send_timeout);
        unsigned ready = 0;
        const int waited = platform::select(Socket, platform::WAIT_WRITE, &timeout, &ready);
        if (waited == platform::SOCKET_ERROR) {
            THROW_SMTP(ERR_SELECT_FAILED, kNoAdditionalInfo);
        }
        if (waited == 0) {
            THROW_SMTP(ERR_SERVER_NOT_RESPONDING, kNoAdditionalInfo);
        }
        if ((ready & platform::WAIT_WRITE) == 0) {
            continue;
        }
        const int chunk =
            remaining > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(remaining);
        const int sent = platform::send(Socket, SendBuf.get() + offset, chunk, 0);
        if (sent == platform::SOCKET_ERROR && WouldBlock()) {
            continue;
        }
        if (sent <= 0) {
            THROW_SMTP(ERR_SEND_FAILED, kNoAdditionalInfo);
        }
        remaining -= static_cast<size_t>(sent);
        offset += static_cast<size_t>(sent);
    }
    WriteSendBufToDebugOutput(row);
}

void CSmtp::WriteSendBufToDebugOutput(const SmtpCommandEntry* row) const {
    // Credential lines (and values derived from them) never leave the object.
    if (SendBuf && row != nullptr && !RowCarriesCredentials(row)) {
        platform::OutputDebugStringA(SendBuf.get());
    }
}

void CSmtp::FillRecvBuf(const SmtpCommandEntry* row) {
    if (TlsConnection) {
        TlsFillRecvBuf(row);
        return;
    }
    if (row == nullptr) {
        return;
    }
    if (!RecvBuf) {
        THROW_SMTP(ERR_RECV_BUFFER_EMPTY, kNoAdditionalInfo);
    }
    int received = 0;
    for (;;) {
        const platform::TIMEVAL timeout = WaitSeconds(row->recv_timeout);
        unsigned ready = 0;
        const int waited = platform::select(Socket, platform::WAIT_READ, &timeout, &ready);
        if (waited == platform::SOCKET_ERROR) {
            THROW_SMTP(ERR_SELECT_FAILED, SocketErrorInfo());
        }
        if (waited == 0) {
            THROW_SMTP(ERR_SERVER_NOT_RESPONDING, kNoAdditionalInfo);
        }
        if ((ready & platform::WAIT_READ) == 0) {
            continue;
        }
        received = platform::recv(Socket, RecvBuf.get(), static_cast<int>(kSmtpMaxText), 0);
        if (received == platform::SOCKET_ERROR && WouldBlock()) {
            continue;
        }
        if (received == platform::SOCKET_ERROR) {
            THROW_SMTP(ERR_RECV_FAILED, SocketErrorInfo());
        }
        break;
    }
    RecvBuf[static_cast<size_t>(received)] = '\0';
    if (received == 0) {
        THROW_SMTP(ERR_CONNECTION_CLOSED, kNoAdditionalInfo);
    }
    // A reply is text: a NUL would hide the rest of the burst from every reader.
    if (std::memchr(RecvBuf.get(), '\0', static_cast<size_t>(received)) != nullptr) {
        THROW_SMTP(ERR_UNDEFINED_RESPONSE, "the reply holds a NUL byte");
    }
}
