// SPDX-License-Identifier: MIT
#include "smtp/SocketWait.h"

#include <algorithm>
#include <cstdio>

#include "smtp/ECSmtp.h"

namespace {

// Additional texts carry at most a few numbers.
constexpr size_t kInfoBufferSize = 256;

}  // namespace

WaitDeadline WaitDeadline::In(int32_t seconds) {
    return WaitDeadline(Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0));
}

WaitDeadline WaitDeadline::FromProgress(int32_t seconds, size_t totalBytes, size_t bytesPerPiece) {
    const Clock::duration stall = std::chrono::seconds(seconds > 0 ? seconds : 0);
    // Rounds up and counts at least one piece, even for an empty write: 10000 bytes in pieces of
    // 4096 make 3, so a 30-second time-out bounds the whole write at 90 seconds.
    const size_t pieces =
        bytesPerPiece == 0 ? 1
                           : std::max<size_t>(1, (totalBytes + bytesPerPiece - 1) / bytesPerPiece);
    const Clock::time_point now = Clock::now();
    WaitDeadline deadline(now + stall);
    deadline.Total = now + stall * static_cast<Clock::rep>(pieces);
    // A zero time-out has no stall to measure; it stays an ordinary deadline.
    deadline.Stall = stall;
    return deadline;
}

void WaitDeadline::Sent(size_t bytes) const {
    if (!FromLastProgress() || bytes == 0) {
        return;
    }
    // Progress moves the end of the current wait forward, but never past the bound of the whole
    // write.
    At = std::min(Clock::now() + Stall, Total);
}

platform::TIMEVAL WaitDeadline::Remaining() const {
    const Clock::duration left = At - Clock::now();
    if (left <= Clock::duration::zero()) {
        return platform::TIMEVAL{0L, 0L};
    }
    // Rounding down would turn the last fraction of a millisecond into a zero time-out, and
    // AwaitSocket could give up before the deadline. 1500.2 ms left becomes 1501: 1 s and 501000
    // microseconds.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return platform::TIMEVAL{static_cast<long>(milliseconds / 1000),
                             static_cast<long>(milliseconds % 1000) * 1000L};
}

SocketReadiness AwaitSocket(platform::SOCKET socket, unsigned conditions,
                            const WaitDeadline& deadline) {
    for (;;) {
        // Taken anew on each pass, so a report without a wanted condition does not restart the
        // time-out. Past the deadline, a socket that is already ready still succeeds.
        const platform::TIMEVAL timeout = deadline.Remaining();
        SocketReadiness outcome{0, 0};
        outcome.result = platform::select(socket, conditions, &timeout, &outcome.ready);
        if (outcome.result == platform::SOCKET_ERROR) {
            THROW_SMTP(ERR_SELECT_FAILED, SocketErrorInfo());
        }
        if (outcome.result == 0) {
            THROW_SMTP(ERR_SERVER_NOT_RESPONDING, kNoAdditionalInfo);
        }
        if ((outcome.ready & conditions) != 0) {
            return outcome;
        }
    }
}

std::string SocketErrorInfo() {
    char info[kInfoBufferSize];
    std::snprintf(info, sizeof info, "WSAGetLastError = %d", platform::WSAGetLastError());
    return info;
}

bool WouldBlock() {
    // Must run right after the failed call, before another socket call replaces the thread's
    // error.
    const int error = platform::WSAGetLastError();
    return error == platform::WSAEWOULDBLOCK || error == platform::WSAEINTR;
}
