// SPDX-License-Identifier: MIT
// The one wait on the SMTP client's socket for the TLS steps, whose every
// outcome (ready, time-out, failed wait) is judged in one place, and the
// deadlines every reader and writer is bounded by (the plain ones and the
// TCP connect wait in the platform layer's bounded calls).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

// The moment by which a whole step (a command line sent, a reply received, a
// handshake) must be done, on the monotonic clock: each wait within the step
// gets only the time that is left of it, so a peer that trickles its bytes
// cannot stretch the step beyond its time-out.
class WaitDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // `seconds` from now; below 0 counts as 0.
    static WaitDeadline In(int32_t seconds);
    // For a write of `totalBytes` of message data: it fails once no byte has
    // been accepted for `seconds`, counted from the last byte accepted (the
    // start, before the first), and in any case `seconds` for each
    // `bytesPerPiece` bytes begun after the start, the bound the pieces would
    // have if written one by one. A server that stops reading is thus given
    // up one time-out after its last progress, however much was sent before.
    static WaitDeadline FromProgress(int32_t seconds, size_t totalBytes, size_t bytesPerPiece);

    // The time left for one wait, rounded up to whole milliseconds; 0 once
    // the moment has passed (a wait then only looks whether the socket is ready).
    platform::TIMEVAL Remaining() const;

    // Notes `bytes` more sent: a deadline from progress starts its time-out
    // anew when any byte went; any other stays where it is. The writers
    // report every send through the deadline they were given, hence const.
    void Sent(size_t bytes) const;

    // True for a deadline from progress: its writer must see every byte the
    // moment the socket takes it, so it sends without blocking and waits
    // apart (a blocking send would report bytes it took long before).
    bool FromLastProgress() const { return Stall != Clock::duration::zero(); }

private:
    explicit WaitDeadline(Clock::time_point at) : At(at), Total(at) {}
    mutable Clock::time_point At;  // the moment the current wait ends
    Clock::time_point Total;       // the whole write's bound
    Clock::duration Stall{};       // zero: not a deadline from progress
};

// What the wait reported: the wait's own result and the conditions that hold.
struct SocketReadiness {
    int result;
    unsigned ready;
};

// Waits until `socket` is ready for one of `conditions` (platform::WAIT_*),
// at most until `deadline`; a report that holds none of them is waited for
// again with the time that is left. Raises ERR_SELECT_FAILED ("WSAGetLastError
// = %d") when the wait fails and ERR_SERVER_NOT_RESPONDING ("NULL") when the
// deadline passes first.
SocketReadiness AwaitSocket(platform::SOCKET socket, unsigned conditions,
                            const WaitDeadline& deadline);

// "WSAGetLastError = %d" with the calling thread's last socket error.
std::string SocketErrorInfo();

// A readiness report can be spurious; a send or recv that finds nothing to do
// is simply waited for again.
bool WouldBlock();
