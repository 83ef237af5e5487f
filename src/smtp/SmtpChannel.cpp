// SPDX-License-Identifier: MIT
// The command channel: the connection, the start of TLS, command lines and
// the replies they are judged by, and message data.
#include "smtp/SmtpChannel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "smtp/PlainTransport.h"
#include "smtp/SmtpReply.h"
#include "smtp/SocketWait.h"
#include "smtp/TlsTransport.h"

namespace {

// Additional texts carry at most a few numbers.
constexpr size_t kInfoBufferSize = 256;

std::string ConnectFailureInfo(int error, int result, int pendingError) {
    char info[kInfoBufferSize];
    std::snprintf(info, sizeof info, "WSAGetLastError = %d, res = %d, optVal = %d", error, result,
                  pendingError);
    return info;
}

// A reply longer than RecvBuf holds: refused before anything is copied.
[[noreturn]] void RaiseReplyTooLong() {
    char info[128];
    std::snprintf(info, sizeof info, "reply does not fit RecvBuf (%zu bytes)", kSmtpMaxText);
    ECSmtp error(ERR_OUT_OF_MEMORY, __LINE__, info);
    error.Failure().Cause = ZQ_CAUSE_PROTOCOL;
    throw error;
}

// A text to send is refused whole when it holds a NUL byte.
void RefuseNul(const char* text, size_t length) {
    if (HoldsNul(text, length)) {
        THROW_SMTP(ERR_DATA_BLOCK, "the text holds a NUL byte, which cannot be sent");
    }
}

// What the handshake agreed, for whoever reads the debug output; debug
// output never fails a send.
void WriteTlsSummaryToDebugOutput(const TlsTransport& tls) noexcept {
    try {
        platform::OutputDebugStringA(tls.Summary().c_str());
    } catch (...) {
    }
}

}  // namespace

SmtpChannel::SmtpChannel() {
    RecvBuf = SmtpBuffer::Allocate();
    SendBuf = SmtpBuffer::Allocate();
    if (!RecvBuf || !SendBuf) {
        THROW_SMTP(ERR_OUT_OF_MEMORY, kNoAdditionalInfo);
    }
}

SmtpChannel::~SmtpChannel() {
    CloseSocket();
    SendBuf.reset();
    RecvBuf.reset();
    ReleaseTls();
}

platform::SOCKET SmtpChannel::OpenSocketFor(const platform::SOCKADDR_INET& address) {
    const platform::SOCKET s = platform::socket(address.si_family, platform::SOCK_STREAM, 0);
    if (s == platform::INVALID_SOCKET) {
        return s;
    }
    // Every text goes out whole in one flush and waits for the reply;
    // Nagle's algorithm would hold a second small write until the server's
    // delayed ACK (about 40 ms a mail). Without the option the session still
    // works, only slower, so a refusal is not an error.
    const uint32_t noDelay = 1;
    platform::setsockopt(s, platform::kIpprotoTcp, platform::kTcpNoDelay,
                         reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    return s;
}

void SmtpChannel::ConnectTo(const platform::SOCKADDR_INET& address, int32_t waitSeconds) {
    CloseSocket();
    Socket = OpenSocketFor(address);
    if (Socket == platform::INVALID_SOCKET) {
        THROW_SMTP(ERR_INVALID_SOCKET, kNoAdditionalInfo);
    }
    SocketHolds = platform::SocketTimeouts();
    int pendingError = 0;
    const int outcome = platform::ConnectWithin(Socket, &address, static_cast<int>(sizeof address),
                                                WaitDeadline::In(waitSeconds).Remaining(),
                                                &SocketHolds, &pendingError);
    RaiseConnectFailure(outcome, pendingError);
}

void SmtpChannel::ConnectToFirstOf(const std::vector<platform::SOCKADDR_INET>& addresses,
                                   int32_t waitSeconds) {
    CloseSocket();
    // A silent address costs a quarter second, not the whole connection
    // wait, which bounds all attempts together.
    constexpr platform::TIMEVAL kStagger{0L, 250000L};
    platform::ConnectRace race;
    const int outcome = platform::ConnectFirstOf(
        addresses.data(), addresses.size(), WaitDeadline::In(waitSeconds).Remaining(), kStagger,
        [](const platform::SOCKADDR_INET& address) { return OpenSocketFor(address); }, &race);
    SocketHolds = platform::SocketTimeouts();
    Socket = race.socket;
    if (outcome == platform::kNoSocketMade) {
        THROW_SMTP(ERR_INVALID_SOCKET, kNoAdditionalInfo);
    }
    RaiseConnectFailure(outcome, race.pendingError);
}

void SmtpChannel::RaiseConnectFailure(int outcome, int pendingError) {
    if (outcome == 0) {
        ConnectionSound = true;
        return;
    }
    // The error values are read before the socket is closed.
    const int error = platform::WSAGetLastError();
    const std::string waitFailure =
        outcome == platform::kCallWaitFailed ? SocketErrorInfo() : std::string();
    CloseSocket();
    switch (outcome) {
        case platform::kConnectModeFailed:
            THROW_SMTP(ERR_IOCTL_FAILED, kNoAdditionalInfo);
        case platform::kCallTimedOut:
            THROW_SMTP(ERR_CONNECT_TIMEOUT, kNoAdditionalInfo);
        case platform::kCallWaitFailed:
            THROW_SMTP(ERR_SELECT_FAILED, waitFailure);
        case platform::kConnectFailedUnderWay: {
            // Reported as the wait that saw the failure reports it.
            ECSmtp failure(ERR_SELECT_FAILED, __LINE__, ConnectFailureInfo(error, 1, pendingError));
            failure.Failure().SystemError = pendingError;
            throw failure;
        }
        default:
            THROW_SMTP(ERR_CONNECT_FAILED, kNoAdditionalInfo);
    }
}

void SmtpChannel::AttachSocket(platform::SOCKET connected) {
    Transport.reset();
    Socket = connected;
    ConnectionSound = connected != platform::INVALID_SOCKET;
}

void SmtpChannel::CloseSocket() noexcept {
    // A TLS transport writes nothing when it goes: no close alert can reach a
    // reused descriptor.
    Transport.reset();
    ConnectionSound = false;
    if (Socket != platform::INVALID_SOCKET) {
        platform::closesocket(Socket);
        Socket = platform::INVALID_SOCKET;
    }
}

void SmtpChannel::ShutdownSocket() noexcept {
    if (Socket != platform::INVALID_SOCKET) {
        platform::shutdown(Socket, platform::SD_BOTH);
    }
}

std::string SmtpChannel::PeerAddressText() const {
    platform::SOCKADDR_INET peer{};
    int length = static_cast<int>(sizeof peer);
    if (platform::getpeername(Socket, &peer, &length) != 0) {
        return std::string();
    }
    return platform::AddressText(peer);
}

std::string SmtpChannel::LocalAddressLiteral() const {
    platform::SOCKADDR_INET local{};
    int length = static_cast<int>(sizeof local);
    if (platform::getsockname(Socket, &local, &length) != 0) {
        return std::string();
    }
    const std::string text = platform::AddressText(local);
    if (text.empty()) {
        return text;
    }
    return local.si_family == platform::kAfInet6 ? "[IPv6:" + text + "]" : "[" + text + "]";
}

SmtpTransport& SmtpChannel::Stream() {
    if (!Transport) {
        Transport = std::make_unique<PlainSocketTransport>(Socket, &SocketHolds);
    }
    return *Transport;
}

void SmtpChannel::CreateTlsContext() { TlsContext = TlsClientContext::Shared(); }

void SmtpChannel::TlsHandshake(const std::string& serverName, uint16_t port, int32_t waitSeconds) {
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
        TlsResumed = false;
        handshaking.Handshake(serverName, port, WaitDeadline::In(waitSeconds));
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

void SmtpChannel::ReleaseTls() noexcept {
    // Only this channel's handles: no close alert, no process-wide cleanup.
    if (Transport && Transport->Encrypted()) {
        Transport.reset();
    }
    TlsContext.reset();
}

void SmtpChannel::ComposeLine(const std::string& text) {
    if (!SendBuf) {
        THROW_SMTP(ERR_SEND_BUFFER_EMPTY, kNoAdditionalInfo);
    }
    if (text.size() > kSmtpMaxText) {
        char info[128];
        std::snprintf(info, sizeof info, "a line of %zu bytes does not fit SendBuf (%zu bytes)",
                      text.size(), kSmtpMaxText);
        THROW_SMTP(ERR_MESSAGE_TOO_BIG, info);
    }
    // FlushSendBuf sends up to the first NUL; a NUL inside would cut the line silently.
    RefuseNul(text.data(), text.size());
    // A line replaces whatever data was gathered but not sent (a QUIT after a failure).
    QueuedBytes = 0;
    SendBuf.Used(text.size() + 1);
    std::memcpy(SendBuf.get(), text.data(), text.size());
    SendBuf[text.size()] = '\0';
}

void SmtpChannel::FlushSendBuf(const SmtpCommandEntry* row) {
    if (row == nullptr) {
        return;
    }
    if (!SendBuf) {
        THROW_SMTP(ERR_SEND_BUFFER_EMPTY, kNoAdditionalInfo);
    }
    SendUnder(row, SendBuf.get(), std::strlen(SendBuf.get()), WaitDeadline::In(row->send_timeout));
    WriteSendBufToDebugOutput(row);
}

void SmtpChannel::SendUnder(const SmtpCommandEntry* row, const char* data, size_t length,
                            const WaitDeadline& deadline) {
    try {
        Stream().Send(data, length, deadline);
    } catch (ECSmtp& error) {
        ConnectionSound = false;
        error.AtStep(StepOfRow(row));
        throw;
    } catch (...) {
        ConnectionSound = false;
        throw;
    }
}

void SmtpChannel::WriteSendBufToDebugOutput(const SmtpCommandEntry* row) const {
    // Credential lines (and values derived from them) never leave the channel.
    if (SendBuf && row != nullptr && !RowCarriesCredentials(row) && platform::DebugOutputWanted()) {
        platform::OutputDebugStringA(SendBuf.get());
    }
}

void SmtpChannel::FillRecvBuf(const SmtpCommandEntry* row) {
    if (row == nullptr) {
        return;
    }
    ReceiveBurst(WaitDeadline::In(row->recv_timeout));
}

void SmtpChannel::ReceiveBurst(const WaitDeadline& deadline) {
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

void SmtpChannel::AwaitReply(const SmtpCommandEntry* row) {
    if (row == nullptr) {
        return;
    }
    const int replyCode = ReceiveReply(row);
    if (replyCode != row->valid_reply_code) {
        RaiseReplyError(row, replyCode, std::string());
    }
}

int SmtpChannel::ReceiveReply(const SmtpCommandEntry* row) {
    try {
        return ReceiveWholeReply(row);
    } catch (ECSmtp& error) {
        error.AtStep(StepOfRow(row));
        throw;
    }
}

int SmtpChannel::ReceiveWholeReply(const SmtpCommandEntry* row) {
    // The time-out bounds the whole reply from the line sent on, not each burst.
    const WaitDeadline deadline = WaitDeadline::In(row->recv_timeout);
    ReceiveBurst(deadline);
    size_t scanned = 0;
    const size_t first = std::strlen(RecvBuf.get());
    int replyCode = FindFinalReplyLine(RecvBuf.get(), first, scanned);
    if (replyCode == kNoReplyLine) {
        RaiseNoReply(RecvBuf.get(), scanned, first);
    }
    if (replyCode >= 0) {
        // The usual case: the whole reply came at once and is in RecvBuf already.
        WriteReplyToDebugOutput(RecvBuf.get(), first);
        return replyCode;
    }
    std::string reply(RecvBuf.get(), first);
    while (replyCode < 0) {
        ReceiveBurst(deadline);
        const size_t chunk = std::strlen(RecvBuf.get());
        // Refused before anything is copied: RecvBuf must hold the whole reply.
        if (reply.size() + chunk > kSmtpMaxText) {
            RaiseReplyTooLong();
        }
        reply.append(RecvBuf.get(), chunk);
        replyCode = FindFinalReplyLine(reply.data(), reply.size(), scanned);
        if (replyCode == kNoReplyLine) {
            RaiseNoReply(reply.data(), scanned, reply.size());
        }
    }
    KeepReply(reply);
    return replyCode;
}

void SmtpChannel::KeepReply(const std::string& reply) {
    RecvBuf.Used(reply.size() + 1);
    std::memcpy(RecvBuf.get(), reply.data(), reply.size());
    RecvBuf[reply.size()] = '\0';
    WriteReplyToDebugOutput(reply.data(), reply.size());
}

void SmtpChannel::AwaitPipelinedReply(const SmtpCommandEntry* row) {
    const int replyCode = ReceivePipelinedReply(row);
    if (replyCode != row->valid_reply_code) {
        RaiseReplyError(row, replyCode, std::string());
    }
}

int SmtpChannel::ReceivePipelinedReply(const SmtpCommandEntry* row) {
    // The failure of a wait or a line that is no reply belongs to the
    // command whose reply it was, as in lock-step.
    try {
        return ReceiveNextPipelinedReply(row);
    } catch (ECSmtp& error) {
        error.AtStep(StepOfRow(row));
        throw;
    }
}

int SmtpChannel::ReceiveNextPipelinedReply(const SmtpCommandEntry* row) {
    const WaitDeadline deadline = WaitDeadline::In(row->recv_timeout);
    // Replies to commands sent together may come in one burst.
    std::string reply;
    reply.swap(PendingReplies);
    size_t scanned = 0;
    int replyCode = FindFinalReplyLine(reply.data(), reply.size(), scanned);
    while (replyCode < 0) {
        if (replyCode == kNoReplyLine) {
            RaiseNoReply(reply.data(), scanned, reply.size());
        }
        if (reply.size() > kSmtpMaxText) {
            RaiseReplyTooLong();
        }
        ReceiveBurst(deadline);
        reply.append(RecvBuf.get(), std::strlen(RecvBuf.get()));
        replyCode = FindFinalReplyLine(reply.data(), reply.size(), scanned);
    }
    PendingReplies.assign(reply, scanned, std::string::npos);
    reply.resize(scanned);
    if (reply.size() > kSmtpMaxText) {
        RaiseReplyTooLong();
    }
    KeepReply(reply);
    return replyCode;
}

void SmtpChannel::RaiseReplyError(const SmtpCommandEntry* row, int replyCode,
                                  const std::string& extra) const {
    const char* recvText = RecvBuf ? RecvBuf.get() : "NULL";
    // The lines of these rows carry credentials: never shown in a diagnostic.
    const char* sendText = (SendBuf && !RowCarriesCredentials(row)) ? SendBuf.get() : "NULL";
    const char* format =
        "reply_code = %d, pEntry->valid_reply_code = %d, command = %d, send_timeout = %d, "
        "recv_timeout = %d, error = %d, RecvBuf = %s, SendBuf = %s";
    const int length =
        std::snprintf(nullptr, 0, format, replyCode, row->valid_reply_code, row->command,
                      row->send_timeout, row->recv_timeout, row->error, recvText, sendText);
    std::vector<char> diagnostic(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    std::snprintf(diagnostic.data(), diagnostic.size(), format, replyCode, row->valid_reply_code,
                  row->command, row->send_timeout, row->recv_timeout, row->error, recvText,
                  sendText);
    ECSmtp error(row->error, __LINE__, diagnostic.data() + extra);
    SmtpFailure& failure = error.Failure();
    failure.Step = StepOfRow(row);
    failure.ReplyCode = replyCode;
    DescribeReply(RecvBuf ? RecvBuf.get() : nullptr, failure);
    throw error;
}

void SmtpChannel::Exchange(const SmtpCommandEntry* row, const std::string& line) {
    ComposeLine(line);
    if (RowCarriesCredentials(row)) {
        try {
            FlushSendBuf(row);
        } catch (...) {
            WipeSendBuf();
            throw;
        }
        WipeSendBuf();
    } else {
        FlushSendBuf(row);
    }
    AwaitReply(row);
}

void SmtpChannel::TransmitLongLine(const std::string& line, const SmtpCommandEntry* row) {
    if (!SendBuf) {
        THROW_SMTP(ERR_SEND_BUFFER_EMPTY, kNoAdditionalInfo);
    }
    RefuseNul(line.data(), line.size());
    QueuedBytes = 0;
    for (size_t offset = 0; offset < line.size(); offset += kSmtpMaxText) {
        const size_t piece = std::min(kSmtpMaxText, line.size() - offset);
        std::memcpy(SendBuf.get(), line.data() + offset, piece);
        SendBuf[piece] = '\0';
        SendBuf.Used(piece + 1);
        FlushSendBuf(row);
    }
}

void SmtpChannel::WipeSendBuf() noexcept { SendBuf.Wipe(); }

void SmtpChannel::WipeBuffers() noexcept {
    SendBuf.Wipe();
    DataBuf.Wipe();
    RecvBuf.Wipe();
}

// ---- Message data: gathered in DataBuf and transmitted in as few writes as
// the buffer allows.

void SmtpChannel::TransmitText(const std::string& text, const SmtpCommandEntry* row) {
    QueueData(text.data(), text.size(), row);
    FlushQueuedData(row);
}

void SmtpChannel::QueueData(const char* text, size_t length, const SmtpCommandEntry* row) {
    if (!SendBuf) {
        THROW_SMTP(ERR_SEND_BUFFER_EMPTY, kNoAdditionalInfo);
    }
    RefuseNul(text, length);
    AppendToDataBuf(text, length, row);
}

void SmtpChannel::AllocateDataBuf() {
    if (!DataBuf) {
        DataBuf = SmtpBuffer::Allocate(kSmtpDataBufferSize);
        if (!DataBuf) {
            THROW_SMTP(ERR_OUT_OF_MEMORY, kNoAdditionalInfo);
        }
    }
}

void SmtpChannel::AppendToDataBuf(const char* text, size_t length, const SmtpCommandEntry* row) {
    AllocateDataBuf();
    constexpr size_t kMaxData = kSmtpDataBufferSize - 1;
    while (length > 0) {
        const size_t piece = std::min(kMaxData - QueuedBytes, length);
        std::memcpy(DataBuf.get() + QueuedBytes, text, piece);
        QueuedBytes += piece;
        DataBuf.Used(QueuedBytes);
        text += piece;
        length -= piece;
        if (QueuedBytes == kMaxData) {
            FlushQueuedData(row);
        }
    }
}

char* SmtpChannel::DataBufRoom(size_t bytes, const SmtpCommandEntry* row) {
    AllocateDataBuf();
    if (kSmtpDataBufferSize - 1 - QueuedBytes < bytes) {
        FlushQueuedData(row);
    }
    return DataBuf.get() + QueuedBytes;
}

// One byte stays free for the NUL that ends the text for the debug output.
char* SmtpChannel::DataBufEnd() const { return DataBuf.get() + kSmtpDataBufferSize - 1; }

void SmtpChannel::DataBufFilledTo(const char* end, const char* scratchEnd) {
    QueuedBytes = static_cast<size_t>(end - DataBuf.get());
    DataBuf.Used(static_cast<size_t>(std::max(end, scratchEnd) - DataBuf.get()));
}

void SmtpChannel::FlushQueuedData(const SmtpCommandEntry* row) {
    if (QueuedBytes == 0 || !DataBuf) {
        return;
    }
    const size_t length = QueuedBytes;
    DataBuf.Used(length + 1);
    DataBuf[length] = '\0';
    QueuedBytes = 0;
    if (row == nullptr) {
        return;
    }
    // The send time-out counts from the last byte the server took, within
    // one time-out for each SendBuf-sized piece, so that the size of DataBuf
    // moves no bound.
    SendUnder(row, DataBuf.get(), length,
              WaitDeadline::FromProgress(row->send_timeout, length, kSmtpMaxText));
    if (!RowCarriesCredentials(row)) {
        platform::OutputDebugStringA(DataBuf.get());
    }
}
