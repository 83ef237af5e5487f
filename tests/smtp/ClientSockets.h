// SPDX-License-Identifier: MIT
// The system side of the client harness: loopback sockets as plain
// descriptors (Windows Sockets handles on Windows), waits on them, descriptor
// numbers and SIGPIPE (POSIX only: on Windows the first two refuse, the
// signal is never raised).
//
// No system socket header here, nor the platform layer's: posix/ and
// win32/ClientSockets.cpp (one chosen by CMake) include this beside the
// system headers, ClientHarness.h beside the layer's.
#pragma once

#include <cstdint>
#include <vector>

namespace zqtest {

// A blocking connect to 127.0.0.1:port, then non-blocking (as Connect leaves it
// on Windows; the client's bounded calls take either mode).
// `bufferBytes` above 0 shrinks SO_SNDBUF and SO_RCVBUF before connecting.
// Returns the descriptor, or -1 (test failure added).
int ConnectLoopback(uint16_t port, int bufferBytes = 0);

// Waits until `count` bytes are readable on `fd`, at most 5 seconds.
bool WaitForBytes(int fd, int count);
// Waits until `fd` is readable, at most `milliseconds`.
bool WaitReadable(int fd, int milliseconds);
// Writes junk to `fd` until its send buffer stays full (the peer must not read).
void FillSendBuffer(int fd);
// Makes descriptors up to `highest` usable; false when the hard limit forbids it.
bool AllowDescriptor(int highest);
// Moves `fd` to descriptor number `target`; returns `target`, or -1.
int MoveDescriptor(int fd, int target);
// SIGPIPE back at its default action, and whether it still is.
void SetSigpipeDefault();
bool SigpipeAtDefault();
// Waits (at most 5 seconds) until the peer's reset has reached `fd`, then reads
// the pending error, which clears it. True when that error was ECONNRESET.
// Linux answers the first send after a reset with that error and no signal;
// only once it is cleared does a send get EPIPE, and with it SIGPIPE unless
// the send asks for none.
bool AwaitResetAndClearError(int fd);

// Opens a listener on 127.0.0.1 whose accept queue is full, so that a further
// connect stays in progress: the filler connections go into `fillers`.
// Returns the listener, or -1 (with `fillers` closed) when the queue never filled.
int OpenFullListener(uint16_t* port, std::vector<int>* fillers);
void CloseDescriptors(int listener, const std::vector<int>& fillers);

// Owns such a listener and its fillers.
class FullListener {
public:
    FullListener() { listener_ = OpenFullListener(&port_, &fillers_); }
    ~FullListener() { CloseDescriptors(listener_, fillers_); }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    bool Full() const { return listener_ >= 0; }
    uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace zqtest
