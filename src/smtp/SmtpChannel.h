// SPDX-License-Identifier: MIT
// The command channel: the connection to one SMTP server and the engine every
// exchange runs through. It owns the socket, the transport the bytes travel
// through (plain, or TLS once it has started), SendBuf, RecvBuf and the
// buffer message data is gathered in; it writes a line, awaits the reply,
// judges it against the command's row and writes both to the debug output
// (never a line of a row that carries credentials). It knows nothing of mail.
// Every failure is raised as ECSmtp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "smtp/ECSmtp.h"
#include "smtp/MessageDataSink.h"
#include "smtp/SmtpBuffer.h"
#include "smtp/SmtpCommands.h"
#include "smtp/SmtpTransport.h"

class TlsClientContext;
class WaitDeadline;

class SmtpChannel {
public:
    // Allocates RecvBuf and SendBuf (ERR_OUT_OF_MEMORY when it cannot).
    SmtpChannel();
    // Closes the socket without a word to the server; wipes the buffers.
    ~SmtpChannel();
    SmtpChannel(const SmtpChannel&) = delete;
    SmtpChannel& operator=(const SmtpChannel&) = delete;

    // ---- The connection ------------------------------------------------------
    // A socket of the address's family, connected to `address` within
    // `waitSeconds`; raises the error of the step that failed
    // (ERR_INVALID_SOCKET, ERR_IOCTL_FAILED, ERR_CONNECT_TIMEOUT, or
    // ERR_SELECT_FAILED with the texts of a connect that failed on its way).
    // A failed attempt leaves no socket behind.
    void ConnectTo(const platform::SOCKADDR_INET& address, int32_t waitSeconds);
    // The same for several addresses, in staggered attempts that race (RFC
    // 8305: the next 250 ms after the one before while that one still
    // tries): the first to connect is kept; when none does, the last
    // address's error is raised as ConnectTo raises it. `waitSeconds` bounds
    // all of them together.
    void ConnectToFirstOf(const std::vector<platform::SOCKADDR_INET>& addresses,
                          int32_t waitSeconds);
    // Takes over a socket connected elsewhere, in plain text.
    void AttachSocket(platform::SOCKET connected);
    // Drops the transport (a TLS one writes nothing) and closes the socket.
    void CloseSocket() noexcept;
    // Ends the connection hard (both directions) without closing the socket.
    void ShutdownSocket() noexcept;
    bool IsOpen() const { return Socket != platform::INVALID_SOCKET; }
    platform::SOCKET GetSocket() const { return Socket; }
    // True from the TCP connection on, until the byte stream fails (a failed
    // or timed-out handshake, a wait that timed out, a reset or a close) or a
    // transmission of message data breaks off. Only a sound connection is
    // sent a QUIT: on any other the server is gone or not reading commands.
    bool IsConnectionSound() const { return ConnectionSound; }
    void MarkUnsound() noexcept { ConnectionSound = false; }
    // The server's address as text (dotted IPv4, RFC 5952 IPv6); empty when
    // it cannot be read.
    std::string PeerAddressText() const;
    // The connection's local address as an RFC 5321 address literal:
    // "[192.0.2.7]" or "[IPv6:2001:db8::7]"; empty when it cannot be read.
    std::string LocalAddressLiteral() const;

    // ---- TLS -----------------------------------------------------------------
    // Takes the process's shared TLS client context.
    void CreateTlsContext();
    // Replaces the plain transport with a TLS one on the same socket, then
    // runs the handshake for `serverName` (the certificate must name it;
    // sessions are resumed per server and port) within `waitSeconds`. A
    // failed handshake leaves the TLS transport in place and the connection
    // unsound. ERR_TLS without a context.
    void TlsHandshake(const std::string& serverName, uint16_t port, int32_t waitSeconds);
    void ReleaseTls() noexcept;
    bool HasTlsConnection() const { return Transport && Transport->Encrypted(); }
    // True when the last TLS handshake resumed an earlier session.
    bool ResumedTlsSession() const { return TlsResumed; }

    // ---- Lines and replies ---------------------------------------------------
    // Writes `text` into SendBuf; raises ERR_MESSAGE_TOO_BIG, sending nothing,
    // when it does not fit with its NUL, ERR_DATA_BLOCK when it holds a NUL.
    void ComposeLine(const std::string& text);
    // SendBuf out and one burst into RecvBuf. The row's send time-out bounds
    // the whole of one FlushSendBuf (message data fails when no byte went
    // for that long, within one per kSmtpMaxText bytes), its receive
    // time-out one FillRecvBuf, and
    // in AwaitReply the whole reply, however it is cut. No row: nothing happens.
    // A failed send is named as the row's step.
    void FlushSendBuf(const SmtpCommandEntry* row);
    void FillRecvBuf(const SmtpCommandEntry* row);
    // One complete reply into RecvBuf, judged by `row`: returns when its code
    // is the row's, else raises the row's error with the reply diagnostic.
    void AwaitReply(const SmtpCommandEntry* row);
    // One complete reply into RecvBuf under `row`'s waits; returns its code.
    // A failure (time-out, closed connection) is named as the row's step.
    int ReceiveReply(const SmtpCommandEntry* row);
    // The same for replies to commands sent together (RFC 2920): what came
    // after the reply is kept for the next one; RecvBuf holds this reply alone.
    int ReceivePipelinedReply(const SmtpCommandEntry* row);
    // ReceivePipelinedReply judged by the row as AwaitReply judges.
    void AwaitPipelinedReply(const SmtpCommandEntry* row);
    // Drops the replies kept for commands sent together.
    void ClearPendingReplies() noexcept { PendingReplies.clear(); }
    // Raises `row`'s error with the reply diagnostic, and `extra` after it;
    // its failure carries the row's step, the code and what the reply said.
    [[noreturn]] void RaiseReplyError(const SmtpCommandEntry* row, int replyCode,
                                      const std::string& extra) const;
    // One exchange under `row`: the line into SendBuf, FlushSendBuf,
    // AwaitReply. SendBuf is wiped after a line of a credential row.
    void Exchange(const SmtpCommandEntry* row, const std::string& line);
    void Exchange(int32_t command, const std::string& line) {
        Exchange(LookupCommand(command), line);
    }
    // Sends a line that may be longer than SendBuf under `row`, in
    // consecutive SendBuf-sized pieces, each through FlushSendBuf.
    void TransmitLongLine(const std::string& line, const SmtpCommandEntry* row);
    const char* RecvBufText() const { return RecvBuf.get(); }
    const char* SendBufText() const { return SendBuf.get(); }
    // Clears SendBuf after a line that carried credentials.
    void WipeSendBuf() noexcept;
    // Clears every buffer, as the destructor does.
    void WipeBuffers() noexcept;

    // ---- Message data --------------------------------------------------------
    // Message data is gathered in DataBuf: each text goes after the bytes
    // already there, and DataBuf is transmitted under `row` whenever it is
    // full, so that consecutive texts leave in as few writes as the buffer
    // allows; the bytes on the wire are those of one transmission per text.
    // A text with a NUL byte is refused whole (ERR_DATA_BLOCK).
    void QueueData(const char* text, size_t length, const SmtpCommandEntry* row);
    // QueueData without the NUL check, for texts already checked.
    void AppendToDataBuf(const char* text, size_t length, const SmtpCommandEntry* row);
    // Where the next `bytes` of message data go in DataBuf, written there
    // directly: what DataBuf holds is transmitted under `row` first when
    // fewer bytes are free. Writes may go on up to DataBufEnd().
    char* DataBufRoom(size_t bytes, const SmtpCommandEntry* row);
    char* DataBufEnd() const;
    // The bytes written from DataBufRoom up to `end` are gathered; those up
    // to `scratchEnd` may hold text as well and are wiped with the rest.
    void DataBufFilledTo(const char* end, const char* scratchEnd);
    // Transmits the data gathered so far, if any, under `row`, and writes it
    // to the debug output. A transmission that breaks off leaves the
    // connection unsound.
    void FlushQueuedData(const SmtpCommandEntry* row);
    // QueueData and FlushQueuedData.
    void TransmitText(const std::string& text, const SmtpCommandEntry* row);
    // Null until the first message data.
    const char* DataBufText() const { return DataBuf.get(); }

private:
    // The transport of the connection; the plain one on `Socket` until TLS
    // starts. Without a connection every wait of it fails as one on no socket.
    SmtpTransport& Stream();
    // FillRecvBuf's burst, done by `deadline` (the whole reply's) or raised.
    void ReceiveBurst(const WaitDeadline& deadline);
    // ReceiveReply without naming the row's step on a failure.
    int ReceiveWholeReply(const SmtpCommandEntry* row);
    int ReceiveNextPipelinedReply(const SmtpCommandEntry* row);
    // The whole reply `reply` into RecvBuf, and to the debug output.
    void KeepReply(const std::string& reply);
    // `length` bytes at `data` out by `deadline`; a failure leaves the
    // connection unsound and is named as the row's step.
    void SendUnder(const SmtpCommandEntry* row, const char* data, size_t length,
                   const WaitDeadline& deadline);
    // DataBuf, allocated with the first message data (ERR_OUT_OF_MEMORY).
    void AllocateDataBuf();
    // A stream socket for `address` with Nagle's algorithm off; INVALID_SOCKET
    // when none can be made.
    static platform::SOCKET OpenSocketFor(const platform::SOCKADDR_INET& address);
    // Raises the error of a connect's outcome (ConnectWithin's numbers), after
    // closing the socket; 0 returns with the connection sound.
    void RaiseConnectFailure(int outcome, int pendingError);
    // Writes the text in SendBuf to the debug output, unless `row` is one of
    // the rows whose lines carry credentials.
    void WriteSendBufToDebugOutput(const SmtpCommandEntry* row) const;

    SmtpBuffer SendBuf;
    SmtpBuffer DataBuf;      // allocated with the first message data
    size_t QueuedBytes = 0;  // message data gathered at the start of DataBuf, not yet sent
    SmtpBuffer RecvBuf;
    platform::SOCKET Socket = platform::INVALID_SOCKET;
    // The time-outs `Socket` holds, for its bounded calls.
    platform::SocketTimeouts SocketHolds;
    bool ConnectionSound = false;
    // Replies received beyond the one last read, while commands go in groups.
    std::string PendingReplies;
    std::shared_ptr<const TlsClientContext> TlsContext;  // shared with other clients
    std::unique_ptr<SmtpTransport> Transport;
    bool TlsResumed = false;
};

// The channel as the message composer's sink: message data gathered under
// one row (CMD_DATA_BLOCK while a message is sent).
class ChannelDataSink final : public MessageDataSink {
public:
    ChannelDataSink(SmtpChannel& channel, const SmtpCommandEntry* row)
        : Connection(channel), Row(row) {}
    void Append(const char* text, size_t length) override {
        Connection.AppendToDataBuf(text, length, Row);
    }
    char* Room(size_t bytes) override { return Connection.DataBufRoom(bytes, Row); }
    char* RoomEnd() const override { return Connection.DataBufEnd(); }
    void FilledTo(const char* end, const char* scratchEnd) override {
        Connection.DataBufFilledTo(end, scratchEnd);
    }

private:
    SmtpChannel& Connection;
    const SmtpCommandEntry* Row;
};
