// SPDX-License-Identifier: MIT
// The command channel's message data: gathered in DataBuf and transmitted in
// as few writes as the buffer allows.
#include <algorithm>
#include <cstring>

#include "smtp/SmtpChannel.h"
#include "smtp/SocketWait.h"

void SmtpChannel::TransmitText(const std::string& text, const SmtpCommandEntry* row) {
    QueueData(text.data(), text.size(), row);
    FlushQueuedData(row);
}

void SmtpChannel::QueueData(const char* text, size_t length, const SmtpCommandEntry* row) {
    if (!SendBuf) {
        THROW_SMTP(ERR_SEND_BUFFER_EMPTY, kNoAdditionalInfo);
    }
    if (HoldsNul(text, length)) {
        THROW_SMTP(ERR_DATA_BLOCK, "the text holds a NUL byte, which cannot be sent");
    }
    AppendToDataBuf(text, length, row);
}

void SmtpChannel::AppendToDataBuf(const char* text, size_t length, const SmtpCommandEntry* row) {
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

char* SmtpChannel::DataBufRoom(size_t bytes, const SmtpCommandEntry* row) {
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
    // One send time-out for each SendBuf-sized piece of the write, so that
    // the size of DataBuf moves no bound.
    try {
        Stream().Send(DataBuf.get(), length,
                      WaitDeadline::PerPiece(row->send_timeout, kSmtpMaxText));
    } catch (...) {
        ConnectionSound = false;
        throw;
    }
    if (!RowCarriesCredentials(row)) {
        platform::OutputDebugStringA(DataBuf.get());
    }
}
