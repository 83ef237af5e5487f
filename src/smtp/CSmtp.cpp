// SPDX-License-Identifier: MIT
// The mail object: construction and destruction, the setters and lists, and
// the small helpers every exchange is built from.
#include "smtp/CSmtp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "memory/SecureZero.h"
#include "smtp/SecretText.h"
#include "smtp/SocketWait.h"
#include "smtp/TlsTransport.h"
#include "unicode/Unicode.h"

namespace {

// gethostname is asked for at most this many bytes, the NUL included.
constexpr int kHostNameBufferSize = 255;

}  // namespace

SmtpBuffer::SmtpBuffer(SmtpBuffer&& other) noexcept
    : Data(std::move(other.Data)), Capacity(other.Capacity), HighWater(other.HighWater) {
    other.Capacity = 0;
    other.HighWater = 0;
}

SmtpBuffer& SmtpBuffer::operator=(SmtpBuffer&& other) noexcept {
    if (this != &other) {
        reset();
        Data = std::move(other.Data);
        Capacity = other.Capacity;
        HighWater = other.HighWater;
        other.Capacity = 0;
        other.HighWater = 0;
    }
    return *this;
}

SmtpBuffer SmtpBuffer::Allocate(size_t capacity) {
    SmtpBuffer buffer;
    buffer.Data.reset(new (std::nothrow) char[capacity]);
    buffer.Capacity = buffer.Data ? capacity : 0;
    if (buffer.Data) {
        buffer.Data[0] = '\0';
        buffer.Used(1);
    }
    return buffer;
}

void SmtpBuffer::Wipe() noexcept {
    if (Data) {
        memory::SecureZero(Data.get(), HighWater);
    }
    HighWater = 0;
}

void SmtpBuffer::reset() noexcept {
    Wipe();
    Data.reset();
}

std::string StripLineBreaks(const char* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    if (std::strpbrk(text, "\r\n") == nullptr) {
        return text;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n') {
            out += *p;
        }
    }
    return out;
}

bool HasControlCharacter(const char* text) {
    if (text == nullptr) {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

CSmtp::CSmtp() {
    platform::WSADATA data{};
    if (platform::WSAStartup(0x0202, &data) != 0) {
        THROW_SMTP(ERR_SOCKETS_INIT, kNoAdditionalInfo);
    }
    if ((data.wVersion & 0xFF) != 2 || ((data.wVersion >> 8) & 0xFF) != 2) {
        platform::WSACleanup();
        THROW_SMTP(ERR_SOCKETS_VERSION, kNoAdditionalInfo);
    }
    // A constructor that raises runs no destructor: release the start-up here.
    try {
        char name[kHostNameBufferSize] = {};
        if (platform::gethostname(name, kHostNameBufferSize) != 0) {
            THROW_SMTP(ERR_HOSTNAME_FAILED, kNoAdditionalInfo);
        }
        name[kHostNameBufferSize - 1] = '\0';
        HostName = name;

        RecvBuf = SmtpBuffer::Allocate();
        SendBuf = SmtpBuffer::Allocate();
        if (!RecvBuf || !SendBuf) {
            THROW_SMTP(ERR_OUT_OF_MEMORY, kNoAdditionalInfo);
        }
    } catch (...) {
        platform::WSACleanup();
        throw;
    }
    SocketLibraryStarted = true;
}

CSmtp::~CSmtp() {
    // CloseConnection never raises; the guard keeps the destructor safe all the same.
    try {
        if (EhloDone) {
            CloseConnection();
        }
    } catch (...) {
    }
    // No QUIT was due (or it failed): a socket still open is closed all the same.
    CloseSocket();
    SendBuf.reset();
    RecvBuf.reset();
    WipeText(UserPassword);
    WipeText(OAuth2Token);
    ReleaseTls();
    if (SocketLibraryStarted) {
        platform::WSACleanup();
        SocketLibraryStarted = false;
    }
}

void CSmtp::SetServer(const std::string& server, uint16_t port, bool authRequired) {
    ServerName = server;
    ServerPort = port;
    AuthRequired = authRequired;
}

void CSmtp::SetSecurity(int32_t type) { Security = type; }

int32_t CSmtp::GetSecurity() const { return Security; }

void CSmtp::SetUserLogin(const std::string& login) { UserLogin = login; }

void CSmtp::SetUserPassword(const std::string& password) {
    if (&password == &UserPassword) {
        return;  // wiping first would erase the value being set
    }
    WipeText(UserPassword);
    UserPassword = password;
}

void CSmtp::SetOAuth2Token(const std::string& token) {
    if (&token == &OAuth2Token) {
        return;
    }
    WipeText(OAuth2Token);
    OAuth2Token = token;
}

void CSmtp::SetFromAddress(const std::string& address) {
    FromAddress = StripLineBreaks(address.c_str());
    FromAddressHadControl = HasControlCharacter(address.c_str());
}

void CSmtp::SetFromName(const std::string& name) { FromName = StripLineBreaks(name.c_str()); }

void CSmtp::SetSubjectText(const std::string& subject) {
    SubjectText = StripLineBreaks(subject.c_str());
}

void CSmtp::PushTo(const char* address, const char* name) {
    if (address == nullptr) {
        THROW_SMTP(ERR_NO_RECIPIENT_ADDRESS, kNoAdditionalInfo);
    }
    ToList.push_back(
        Recipient{StripLineBreaks(name), StripLineBreaks(address), HasControlCharacter(address)});
}

void CSmtp::PushCc(const char* address, const char* name) {
    if (address == nullptr) {
        THROW_SMTP(ERR_NO_RECIPIENT_ADDRESS, kNoAdditionalInfo);
    }
    CcList.push_back(
        Recipient{StripLineBreaks(name), StripLineBreaks(address), HasControlCharacter(address)});
}

void CSmtp::SetConnectionWaits(int32_t connectSeconds, int32_t handshakeSeconds) {
    ConnectWaitSeconds = connectSeconds > 0 ? connectSeconds : 1;
    HandshakeWaitSeconds = handshakeSeconds > 0 ? handshakeSeconds : 1;
}

void CSmtp::AddBodyLine(std::string text) {
    BodyEntry entry;
    entry.Text = std::move(text);
    BodyLines.push_back(std::move(entry));
}

size_t CSmtp::BodyLineCount() const { return BodyLines.size(); }

std::string CSmtp::BodyLineAt(uint32_t index) const {
    if (index >= BodyLines.size()) {
        THROW_SMTP(ERR_LINE_OUT_OF_RANGE, kNoAdditionalInfo);
    }
    const BodyEntry& entry = BodyLines[index];
    if (entry.Wide == nullptr) {
        return entry.Text;
    }
    std::string text;
    unicode::AppendUtf16AsUtf8(text, entry.Wide, entry.WideUnits);
    return text;
}

const char* CSmtp::RefreshHostName() {
    std::unique_ptr<char[]> name(new (std::nothrow) char[kHostNameBufferSize]);
    if (!name) {
        THROW_SMTP(ERR_OUT_OF_MEMORY, kNoAdditionalInfo);
    }
    std::memset(name.get(), 0, kHostNameBufferSize);
    if (platform::gethostname(name.get(), kHostNameBufferSize) != 0) {
        THROW_SMTP(ERR_HOSTNAME_FAILED, kNoAdditionalInfo);
    }
    name[kHostNameBufferSize - 1] = '\0';
    HostName = name.get();
    return HostName.empty() ? nullptr : HostName.c_str();
}

void CSmtp::ComposeLine(const std::string& text) {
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
    if (HoldsNul(text.data(), text.size())) {
        THROW_SMTP(ERR_DATA_BLOCK, "the text holds a NUL byte, which cannot be sent");
    }
    // A line replaces whatever data was gathered but not sent (a QUIT after a failure).
    QueuedBytes = 0;
    SendBuf.Used(text.size() + 1);
    std::memcpy(SendBuf.get(), text.data(), text.size());
    SendBuf[text.size()] = '\0';
}

void CSmtp::Exchange(int32_t command, const std::string& line) {
    const SmtpCommandEntry* row = LookupCommand(command);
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

void CSmtp::TransmitText(const std::string& text, const SmtpCommandEntry* row) {
    QueueData(text.data(), text.size(), row);
    FlushQueuedData(row);
}

void CSmtp::TransmitLongLine(const std::string& line, const SmtpCommandEntry* row) {
    if (!SendBuf) {
        THROW_SMTP(ERR_SEND_BUFFER_EMPTY, kNoAdditionalInfo);
    }
    if (HoldsNul(line.data(), line.size())) {
        THROW_SMTP(ERR_DATA_BLOCK, "the text holds a NUL byte, which cannot be sent");
    }
    QueuedBytes = 0;
    for (size_t offset = 0; offset < line.size(); offset += kSmtpMaxText) {
        const size_t piece = std::min(kSmtpMaxText, line.size() - offset);
        std::memcpy(SendBuf.get(), line.data() + offset, piece);
        SendBuf[piece] = '\0';
        SendBuf.Used(piece + 1);
        FlushSendBuf(row);
    }
}

void CSmtp::QueueData(const char* text, size_t length, const SmtpCommandEntry* row) {
    if (!SendBuf) {
        THROW_SMTP(ERR_SEND_BUFFER_EMPTY, kNoAdditionalInfo);
    }
    if (HoldsNul(text, length)) {
        THROW_SMTP(ERR_DATA_BLOCK, "the text holds a NUL byte, which cannot be sent");
    }
    AppendToDataBuf(text, length, row);
}

void CSmtp::AppendToDataBuf(const char* text, size_t length, const SmtpCommandEntry* row) {
    if (!DataBuf) {
        DataBuf = SmtpBuffer::Allocate(kSmtpDataBufferSize);
        if (!DataBuf) {
            THROW_SMTP(ERR_OUT_OF_MEMORY, kNoAdditionalInfo);
        }
    }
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

char* CSmtp::DataBufRoom(size_t bytes, const SmtpCommandEntry* row) {
    if (!DataBuf) {
        DataBuf = SmtpBuffer::Allocate(kSmtpDataBufferSize);
        if (!DataBuf) {
            THROW_SMTP(ERR_OUT_OF_MEMORY, kNoAdditionalInfo);
        }
    }
    if (kSmtpDataBufferSize - 1 - QueuedBytes < bytes) {
        FlushQueuedData(row);
    }
    return DataBuf.get() + QueuedBytes;
}

// One byte stays free for the NUL that ends the text for the debug output.
char* CSmtp::DataBufEnd() const { return DataBuf.get() + kSmtpDataBufferSize - 1; }

void CSmtp::DataBufFilledTo(const char* end, const char* scratchEnd) {
    QueuedBytes = static_cast<size_t>(end - DataBuf.get());
    DataBuf.Used(static_cast<size_t>(std::max(end, scratchEnd) - DataBuf.get()));
}

void CSmtp::FlushQueuedData(const SmtpCommandEntry* row) {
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
    try {
        Stream().Send(DataBuf.get(), length,
                      WaitDeadline::FromProgress(row->send_timeout, length, kSmtpMaxText));
    } catch (ECSmtp& error) {
        ConnectionSound = false;
        error.AtStep(StepOfRow(row));
        throw;
    } catch (...) {
        ConnectionSound = false;
        throw;
    }
    if (!RowCarriesCredentials(row)) {
        platform::OutputDebugStringA(DataBuf.get());
    }
}

void CSmtp::WipeSendBuf() noexcept { SendBuf.Wipe(); }

void CSmtp::WipeBuffers() noexcept {
    SendBuf.Wipe();
    DataBuf.Wipe();
    RecvBuf.Wipe();
}

void CSmtp::AttachSocket(platform::SOCKET connected) {
    Transport.reset();
    Socket = connected;
    ConnectionSound = connected != platform::INVALID_SOCKET;
}

void CSmtp::CloseSocket() noexcept {
    // A TLS transport writes nothing when it goes: no close alert can reach a
    // reused descriptor.
    Transport.reset();
    ConnectionSound = false;
    if (Socket != platform::INVALID_SOCKET) {
        platform::closesocket(Socket);
        Socket = platform::INVALID_SOCKET;
    }
}
