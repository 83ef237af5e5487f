// SPDX-License-Identifier: MIT
// Calls bounded in time, the POSIX way: the socket stays blocking and the
// kernel bounds each call with the socket's SO_SNDTIMEO or SO_RCVTIMEO, so a
// call that can go ahead, or whose bytes come within the time, is one system
// call and no separate wait. The socket's time-out is set only when the time
// left is shorter than the one it holds; a call that ends on the socket's
// time-out before the caller's has run out is finished with a wait for the rest.
#include "platform/common/BoundedWait.h"
#include "platform/posix/Posix.h"

namespace platform {

namespace {

// Kernel time-outs count in ticks of a few milliseconds, so a time-out held
// this much longer than the time left is let stand.
constexpr int64_t kTimeoutSlackMicroseconds = 5000;
// A send or recv asks the kernel to wait at most this long; a longer wait
// goes on with poll once the kernel's ends. So one time-out serves every
// step of a session (their time-outs are minutes) and is set once.
constexpr int64_t kLongestKernelWaitMicroseconds = 60 * 1000000LL;

int64_t Microseconds(const TIMEVAL& timeout) {
    if (timeout.tv_sec < 0 || timeout.tv_usec < 0) return 0;
    return static_cast<int64_t>(timeout.tv_sec) * 1000000 + timeout.tv_usec;
}

int64_t MicrosecondsLeft(BoundedClock::time_point deadline) {
    const auto left = deadline - BoundedClock::now();
    if (left <= BoundedClock::duration::zero()) return 0;
    return std::chrono::ceil<std::chrono::microseconds>(left).count();
}

// Makes the socket's time-out for `option` (SO_SNDTIMEO or SO_RCVTIMEO) no
// longer than `left` microseconds. One held already that is no longer
// stands; else the time-out becomes `left`, or the longest kernel wait when
// that is shorter (never 0, which would mean none at all).
bool Arm(int fd, int option, int64_t left, int64_t longest, int64_t* held) {
    if (*held != 0 && *held <= left + kTimeoutSlackMicroseconds) return true;
    int64_t wanted = left < longest ? left : longest;
    if (wanted < 1) wanted = 1;
    timeval value{};
    value.tv_sec = static_cast<time_t>(wanted / 1000000);
    value.tv_usec = static_cast<suseconds_t>(wanted % 1000000);
    if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) {
        posix::FailFromErrno();
        return false;
    }
    *held = wanted;
    return true;
}

// A socket that is no socket fails as its wait would have.
bool InvalidSocket(int error) { return error == WSAENOTSOCK || error == WSAEBADF; }

// Errors a connect reports only once the attempt is under way (a
// non-blocking connect would report them through SO_ERROR).
bool FailedUnderWay(int error) {
    return error == WSAECONNREFUSED || error == WSAETIMEDOUT || error == WSAEHOSTUNREACH ||
           error == WSAECONNRESET || error == WSAEHOSTDOWN || error == WSAENETRESET;
}

// One send or recv with the socket's time-out armed for what is left.
template <typename Call>
int Bounded(SOCKET s, int option, unsigned condition, const TIMEVAL& timeout, int64_t* held,
            Call call) {
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) {
        posix::Fail(WSAENOTSOCK);
        return kCallWaitFailed;
    }
    const BoundedClock::time_point deadline = DeadlineIn(timeout);
    for (;;) {
        const int64_t left = MicrosecondsLeft(deadline);
        // No time left: the call only takes what can go at once.
        const bool now = left == 0;
        if (!now && !Arm(fd, option, left, kLongestKernelWaitMicroseconds, held)) {
            return kCallWaitFailed;
        }
        const int result = call(now ? MSG_DONTWAIT : 0);
        if (result >= 0) return result;
        const int error = WSAGetLastError();
        if (InvalidSocket(error)) return kCallWaitFailed;
        if (error != WSAEWOULDBLOCK) return SOCKET_ERROR;
        if (now) return kCallTimedOut;
        // The socket's own time-out ended the call early: wait for the rest.
        unsigned ready = 0;
        const int rest = AwaitReady(s, condition, deadline, &ready);
        if (rest != 1) return rest;
    }
}

}  // namespace

int ConnectWithin(SOCKET s, const SOCKADDR_INET* address, int addressLength, const TIMEVAL& timeout,
                  SocketTimeouts* timeouts, int* pendingError) {
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) return posix::Fail(WSAENOTSOCK);
    // A blocking connect waits at most the socket's send time-out.
    int64_t held = 0;
    const int64_t wait = Microseconds(timeout);
    if (!Arm(fd, SO_SNDTIMEO, wait, wait, &held)) return kConnectModeFailed;
    if (timeouts != nullptr) timeouts->send = held;
    if (connect(s, address, addressLength) == 0) return 0;
    const int error = WSAGetLastError();
    // The time-out ended the connect while it was under way.
    if (error == WSAEWOULDBLOCK) return kCallTimedOut;
    if (FailedUnderWay(error)) {
        if (pendingError != nullptr) *pendingError = error;
        posix::Fail(WSAEWOULDBLOCK);
        return kConnectFailedUnderWay;
    }
    return SOCKET_ERROR;
}

bool LeaveConnectedForBoundedCalls(SOCKET s) {
    uint32_t nonBlocking = 0;
    return ioctlsocket(s, kFionbio, &nonBlocking) == 0;
}

int SendWithin(SOCKET s, const char* data, int length, const TIMEVAL& timeout,
               SocketTimeouts* timeouts) {
    int64_t unused = 0;
    int64_t* held = timeouts != nullptr ? &timeouts->send : &unused;
    return Bounded(s, SO_SNDTIMEO, WAIT_WRITE, timeout, held,
                   [&](int flags) { return send(s, data, length, flags); });
}

int SendPromptly(SOCKET s, const char* data, int length, const TIMEVAL& timeout) {
    const BoundedClock::time_point deadline = DeadlineIn(timeout);
    for (;;) {
        const int sent = send(s, data, length, MSG_DONTWAIT);
        if (sent >= 0) return sent;
        const int error = WSAGetLastError();
        if (InvalidSocket(error)) return kCallWaitFailed;
        if (error != WSAEWOULDBLOCK) return SOCKET_ERROR;
        unsigned ready = 0;
        const int outcome = AwaitReady(s, WAIT_WRITE, deadline, &ready);
        if (outcome != 1) return outcome;
    }
}

int RecvWithin(SOCKET s, char* data, int length, const TIMEVAL& timeout, SocketTimeouts* timeouts) {
    int64_t unused = 0;
    int64_t* held = timeouts != nullptr ? &timeouts->receive : &unused;
    return Bounded(s, SO_RCVTIMEO, WAIT_READ, timeout, held,
                   [&](int flags) { return recv(s, data, length, flags); });
}

}  // namespace platform
