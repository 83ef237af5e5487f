// SPDX-License-Identifier: MIT
// Where the message composer writes the data stream: the command channel
// when a mail is sent, a string in a test. The composer never sees a socket.
#pragma once

#include <cstddef>

class MessageDataSink {
public:
    virtual ~MessageDataSink() = default;

    // Takes `length` bytes of message data after those taken before.
    virtual void Append(const char* text, size_t length) = 0;
    // Room for at least `bytes` bytes, written there directly and taken with
    // FilledTo; writes may go on up to RoomEnd().
    virtual char* Room(size_t bytes) = 0;
    virtual char* RoomEnd() const = 0;
    // The bytes written from Room up to `end` are taken; those up to
    // `scratchEnd` may hold text as well and are wiped with the rest.
    virtual void FilledTo(const char* end, const char* scratchEnd) = 0;

protected:
    MessageDataSink() = default;
    MessageDataSink(const MessageDataSink&) = delete;
    MessageDataSink& operator=(const MessageDataSink&) = delete;
};
