// SPDX-License-Identifier: MIT
// Calls bounded in time, the Windows way: the socket is non-blocking, each
// call is tried or waited for with select, and select gets what is left.
// Win32.h first: it keeps the system's macros out of Platform.h.
// clang-format off
#include "platform/win32/Win32.h"
#include "platform/common/BoundedWait.h"
// clang-format on

namespace platform {

namespace {

bool WouldBlock() {
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

}  // namespace

int ConnectWithin(SOCKET s, const SOCKADDR_INET* address, int addressLength, const TIMEVAL& timeout,
                  SocketTimeouts*, int* pendingError) {
    const BoundedClock::time_point deadline = DeadlineIn(timeout);
    uint32_t nonBlocking = 1;
    if (ioctlsocket(s, kFionbio, &nonBlocking) != 0) return kConnectModeFailed;
    if (connect(s, address, addressLength) == 0) return 0;
    // Read at once: the wait and the query below set the last error again
    // (a select that succeeds clears it).
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return SOCKET_ERROR;
    // A connection that failed while being made shows as the exception
    // condition; it is judged before writability.
    unsigned ready = 0;
    const int outcome = AwaitReady(s, WAIT_WRITE | WAIT_EXCEPT, deadline, &ready);
    if (outcome != 1) return outcome;
    if ((ready & WAIT_EXCEPT) == 0) return 0;
    const int32_t pending = PendingConnectError(s);
    if (pendingError != nullptr) *pendingError = pending;
    WSASetLastError(error);
    return kConnectFailedUnderWay;
}

// The bounded calls here wait with select on a non-blocking socket, as it is.
bool LeaveConnectedForBoundedCalls(SOCKET) { return true; }

int SendWithin(SOCKET s, const char* data, int length, const TIMEVAL& timeout, SocketTimeouts*) {
    const BoundedClock::time_point deadline = DeadlineIn(timeout);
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

// The socket is non-blocking already: every send here is prompt.
int SendPromptly(SOCKET s, const char* data, int length, const TIMEVAL& timeout) {
    return SendWithin(s, data, length, timeout, nullptr);
}

int RecvWithin(SOCKET s, char* data, int length, const TIMEVAL& timeout, SocketTimeouts*) {
    const BoundedClock::time_point deadline = DeadlineIn(timeout);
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
