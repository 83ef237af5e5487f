// SPDX-License-Identifier: MIT
#include "smtp/SmtpBuffer.h"

#include <new>
#include <utility>

#include "memory/SecureZero.h"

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
