// SPDX-License-Identifier: MIT
// The fixed text buffers of the command channel (SendBuf, RecvBuf and the
// buffer message data is gathered in), and their sizes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

// Each of SendBuf and RecvBuf; one byte stays free for the terminating NUL.
constexpr size_t kSmtpBufferSize = 10240;
constexpr size_t kSmtpMaxText = kSmtpBufferSize - 1;

// Message data (after the 354) is gathered in a buffer of its own and leaves
// in writes of up to this many bytes, the NUL excluded: few writes, each
// waking the server once. Its time-out is one send time-out per
// kSmtpMaxText bytes of a write, as if it had left in SendBuf-sized pieces.
constexpr size_t kSmtpDataBufferSize = 65536;

// One of the fixed text buffers. It wipes what it held when it goes
// (SendBuf carries credential lines, RecvBuf the server's challenges): the
// bytes up to the highest one ever written, which every writer reports with
// Used, so that a short exchange does not pay for 10 KB of zeros.
class SmtpBuffer {
public:
    SmtpBuffer() = default;
    ~SmtpBuffer() { reset(); }
    SmtpBuffer(SmtpBuffer&& other) noexcept;
    SmtpBuffer& operator=(SmtpBuffer&& other) noexcept;
    SmtpBuffer(const SmtpBuffer&) = delete;
    SmtpBuffer& operator=(const SmtpBuffer&) = delete;

    // A buffer of `capacity` bytes holding empty text; empty when out of memory.
    static SmtpBuffer Allocate(size_t capacity = kSmtpBufferSize);
    char* get() const { return Data.get(); }
    char& operator[](size_t index) const { return Data[index]; }
    explicit operator bool() const { return Data != nullptr; }
    // Bytes [0, end) may have been written.
    void Used(size_t end) noexcept { HighWater = std::max(HighWater, std::min(end, Capacity)); }
    // Zeros every byte that may have been written.
    void Wipe() noexcept;
    // Wipes and frees the buffer.
    void reset() noexcept;

private:
    std::unique_ptr<char[]> Data;
    size_t Capacity = 0;
    size_t HighWater = 0;
};
