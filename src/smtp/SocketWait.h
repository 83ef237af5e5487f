// SPDX-License-Identifier: MIT
// The one wait on the SMTP client's socket: every reader, writer, handshake
// step and the TCP connect wait here, and every outcome (ready, time-out,
// failed wait) is judged in one place. Each caller names the rule its step
// reports by: the error of a time-out and the text of a failed wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

// How a wait that does not end in readiness is reported.
struct SocketWaitRule {
    int32_t timeoutError;        // raised with "NULL" when the time runs out
    bool failureShowsErrorCode;  // a failed wait: "WSAGetLastError = %d", else "NULL"
};

// The waits for the server's bytes and the TLS steps, and the plain writer's,
// whose failed wait carries no error code. The connect wait has its own
// time-out error and is named where it is made.
extern const SocketWaitRule kPeerWait;
extern const SocketWaitRule kPlainSendWait;

// The moment by which a whole step (a command line sent, a reply received, a
// handshake) must be done, on the monotonic clock: each wait within the step
// gets only the time that is left of it, so a peer that trickles its bytes
// cannot stretch the step beyond its time-out.
class WaitDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // `seconds` from now; below 0 counts as 0.
    static WaitDeadline In(int32_t seconds);
    // For a write of many pieces: `seconds` from now for the first
    // `bytesPerPiece` bytes, and `seconds` more each time another
    // `bytesPerPiece` have been sent, so that one write of several pieces
    // has the bounds of the pieces written one by one.
    static WaitDeadline PerPiece(int32_t seconds, size_t bytesPerPiece);

    // The time left for one wait, rounded up to whole milliseconds; 0 once
    // the moment has passed (a wait then only looks whether the socket is ready).
    platform::TIMEVAL Remaining() const;

    // Notes `bytes` more sent: a deadline per piece moves on by one time-out
    // for each piece completed; any other stays where it is. The writers
    // report every send through the deadline they were given, hence const.
    void Sent(size_t bytes) const;

private:
    explicit WaitDeadline(Clock::time_point at) : At(at) {}
    mutable Clock::time_point At;
    Clock::duration PieceTime{};
    size_t PieceBytes = 0;         // 0: not a deadline per piece
    mutable size_t PieceSent = 0;  // bytes of the piece under way
};

// What the wait reported: the wait's own result and the conditions that hold.
struct SocketReadiness {
    int result;
    unsigned ready;
};

// Waits until `socket` is ready for one of `conditions` (platform::WAIT_*),
// at most until `deadline`; a report that holds none of them is waited for
// again with the time that is left. Raises ERR_SELECT_FAILED when the wait
// fails and `rule.timeoutError` when the deadline passes first.
SocketReadiness AwaitSocket(platform::SOCKET socket, unsigned conditions,
                            const WaitDeadline& deadline, const SocketWaitRule& rule);

// "WSAGetLastError = %d" with the calling thread's last socket error.
std::string SocketErrorInfo();

// A readiness report can be spurious; a send or recv that finds nothing to do
// is simply waited for again.
bool WouldBlock();
