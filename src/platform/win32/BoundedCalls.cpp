// SPDX-License-Identifier: MIT
// Calls bounded in time, the Windows way: the socket is non-blocking, each
// call is tried or waited for with select, and select gets what is left.
#include <chrono>

#include "platform/win32/Win32.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineIn(const TIMEVAL& timeout) {
    return Clock::now() + std::chrono::seconds(timeout.tv_sec) +
           std::chrono::microseconds(timeout.tv_usec);
}

TIMEVAL Left(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return TIMEVAL{0L, 0L};
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return TIMEVAL{static_cast<long>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000L};
}

// 1 once `s` is ready for one of `conditions` (those that hold in *ready),
// kCallTimedOut, or kCallWaitFailed; a report without them is waited for again.
int AwaitReady(SOCKET s, unsigned conditions, Clock::time_point deadline, unsigned* ready) {
    for (;;) {
        const TIMEVAL left = Left(deadline);
        const int result = select(s, conditions, &left, ready);
        if (result == SOCKET_ERROR) return kCallWaitFailed;
        if (result == 0) return kCallTimedOut;
        if ((*ready & conditions) != 0) return 1;
    }
}

bool WouldBlock() {
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

}  // namespace

int ConnectWithin(SOCKET s, const SOCKADDR_INET* address, int addressLength, const TIMEVAL& timeout,
                  SocketTimeouts*, int* pendingError) {
    const Clock::time_point deadline = DeadlineIn(timeout);
    uint32_t nonBlocking = 1;
    if (ioctlsocket(s, kFionbio, &nonBlocking) != 0) return kConnectModeFailed;
    if (connect(s, address, addressLength) == 0) return 0;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return SOCKET_ERROR;
    // A connection that failed while being made shows as the exception
    // condition; it is judged before writability.
    unsigned ready = 0;
    const int outcome = AwaitReady(s, WAIT_WRITE | WAIT_EXCEPT, deadline, &ready);
    if (outcome != 1) return outcome;
    if ((ready & WAIT_EXCEPT) == 0) return 0;
    const int error = WSAGetLastError();
    int32_t pending = 0;
    int length = static_cast<int>(sizeof pending);
    if (getsockopt(s, kSolSocket, kSoError, reinterpret_cast<char*>(&pending), &length) != 0) {
        pending = 0;
    }
    if (pendingError != nullptr) *pendingError = pending;
    WSASetLastError(error);
    return kConnectFailedUnderWay;
}

int SendWithin(SOCKET s, const char* data, int length, const TIMEVAL& timeout, SocketTimeouts*) {
    const Clock::time_point deadline = DeadlineIn(timeout);
    // Tried first: a socket with room takes the bytes at once.
    bool waited = false;
    for (;;) {
        const int sent = send(s, data, length, 0);
        if (sent >= 0) return sent;
        if (waited && !WouldBlock()) return SOCKET_ERROR;
        unsigned ready = 0;
        const int outcome = AwaitReady(s, WAIT_WRITE, deadline, &ready);
        if (outcome != 1) return outcome;
        waited = true;
    }
}

int RecvWithin(SOCKET s, char* data, int length, const TIMEVAL& timeout, SocketTimeouts*) {
    const Clock::time_point deadline = DeadlineIn(timeout);
    // A reply is never there the moment its command has left: wait first.
    for (;;) {
        unsigned ready = 0;
        const int outcome = AwaitReady(s, WAIT_READ, deadline, &ready);
        if (outcome != 1) return outcome;
        const int received = recv(s, data, length, 0);
        if (received >= 0) return received;
        if (!WouldBlock()) return SOCKET_ERROR;
    }
}

}  // namespace platform
