// SPDX-License-Identifier: MIT
// FlushSendBuf and FillRecvBuf: SendBuf out and one reply burst into RecvBuf,
// through the connection's transport, and the start of TLS, which replaces
// the plain transport with a TLS one on the same socket.
#include <cstring>

#include "smtp/CSmtp.h"
#include "smtp/PlainTransport.h"
#include "smtp/SocketWait.h"
#include "smtp/TlsTransport.h"

void CSmtp::FlushSendBuf(const SmtpCommandEntry* row) {
    if (row == nullptr) {
        return;
    }
    if (!SendBuf) {
        THROW_SMTP(ERR_SEND_BUFFER_EMPTY, kNoAdditionalInfo);
    }
    try {
        Stream().Send(SendBuf.get(), std::strlen(SendBuf.get()),
                      WaitDeadline::In(row->send_timeout));
    } catch (ECSmtp& error) {
        ConnectionSound = false;
        error.AtStep(StepOfRow(row));
        throw;
    } catch (...) {
        ConnectionSound = false;
        throw;
    }
    WriteSendBufToDebugOutput(row);
}

void CSmtp::WriteSendBufToDebugOutput(const SmtpCommandEntry* row) const {
    // Credential lines (and values derived from them) never leave the object.
    if (SendBuf && row != nullptr && !RowCarriesCredentials(row) && platform::DebugOutputWanted()) {
        platform::OutputDebugStringA(SendBuf.get());
    }
}

void CSmtp::FillRecvBuf(const SmtpCommandEntry* row) {
    if (row == nullptr) {
        return;
    }
    ReceiveBurst(WaitDeadline::In(row->recv_timeout));
}

void CSmtp::ReceiveBurst(const WaitDeadline& deadline) {
    if (!RecvBuf) {
        THROW_SMTP(ERR_RECV_BUFFER_EMPTY, kNoAdditionalInfo);
    }
    try {
        Stream().Receive(RecvBuf.get(), kSmtpBufferSize, deadline);
    } catch (...) {
        // What a failed read left is not known: all of it is wiped.
        RecvBuf.Used(kSmtpBufferSize);
        ConnectionSound = false;
        throw;
    }
    // A received text holds no NUL before its own.
    RecvBuf.Used(std::strlen(RecvBuf.get()) + 1);
}

SmtpTransport& CSmtp::Stream() {
    if (!Transport) {
        Transport = std::make_unique<PlainSocketTransport>(Socket, &SocketHolds);
    }
    return *Transport;
}

void CSmtp::CreateTlsContext() { TlsContext = TlsClientContext::Shared(); }

namespace {

// What the handshake agreed, for whoever reads the debug output; debug
// output never fails a send.
void WriteTlsSummaryToDebugOutput(const TlsTransport& tls) noexcept {
    try {
        platform::OutputDebugStringA(tls.Summary().c_str());
    } catch (...) {
    }
}

}  // namespace

void CSmtp::TlsHandshake() {
    // A server that expects a handshake takes no command in plain text, and
    // one whose handshake failed none through TLS: either way no QUIT follows.
    try {
        if (!TlsContext) {
            THROW_SMTP(ERR_TLS, kNoAdditionalInfo);
        }
        std::unique_ptr<TlsTransport> tls = TlsTransport::Create(*TlsContext, Socket);
        TlsTransport& handshaking = *tls;
        // From here on all traffic goes through TLS.
        Transport = std::move(tls);
        // Sessions are resumed with the server and port this session connected to.
        const uint16_t port = SessionPort != 0 ? SessionPort : ServerPort;
        TlsResumed = false;
        handshaking.Handshake(ServerName, port, WaitDeadline::In(HandshakeWaitSeconds));
        TlsResumed = handshaking.Resumed();
        WriteTlsSummaryToDebugOutput(handshaking);
    } catch (ECSmtp& error) {
        ConnectionSound = false;
        error.AtStep(ZQ_STEP_TLS_HANDSHAKE);
        throw;
    } catch (...) {
        ConnectionSound = false;
        throw;
    }
}

void CSmtp::ReleaseTls() noexcept {
    // Only this object's handles: no close alert, no process-wide cleanup.
    if (Transport && Transport->Encrypted()) {
        Transport.reset();
    }
    TlsContext.reset();
}
