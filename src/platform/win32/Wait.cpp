// SPDX-License-Identifier: MIT
// Waiting on one socket with the system's select. An fd_set on Windows is a
// list of handles, not a bit mask, so any socket value fits.
#include <chrono>
#include <climits>

#include "platform/win32/Win32.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Question and answer of one system call: select overwrites the sets with the sockets that are
// ready, so they must be cleared and filled again before each call.
struct Sets {
    ::fd_set read;
    ::fd_set write;
    ::fd_set except;
};

void Clear(Sets& sets) {
    FD_ZERO(&sets.read);
    FD_ZERO(&sets.write);
    FD_ZERO(&sets.except);
}

// FD_SET skips a handle the set already has and drops one when the set is full, hence SelectAny's
// limit of FD_SETSIZE sockets.
void Add(Sets& sets, ::SOCKET s, unsigned wanted) {
    if ((wanted & WAIT_READ) != 0) FD_SET(s, &sets.read);
    if ((wanted & WAIT_WRITE) != 0) FD_SET(s, &sets.write);
    // Winsock reports a failed non-blocking connect in this set, not as writable.
    if ((wanted & WAIT_EXCEPT) != 0) FD_SET(s, &sets.except);
}

// Needs no mask: a set that Add left empty stays empty, so only wanted bits can come back.
unsigned Conditions(Sets& sets, ::SOCKET s) {
    unsigned ready = 0;
    if (FD_ISSET(s, &sets.read)) ready |= WAIT_READ;
    if (FD_ISSET(s, &sets.write)) ready |= WAIT_WRITE;
    if (FD_ISSET(s, &sets.except)) ready |= WAIT_EXCEPT;
    return ready;
}

}  // namespace

// Returns 1 with `which` and `ready` filled, 0 on time-out, or SOCKET_ERROR; `which` is written
// only with 1. The system is asked once, so this wait may end slightly early.
int SelectAny(const SOCKET* sockets, size_t count, unsigned wanted, const TIMEVAL& timeout,
              size_t* which, unsigned* ready) {
    *ready = 0;
    wanted &= WAIT_READ | WAIT_WRITE | WAIT_EXCEPT;
    // Winsock refuses a call whose sets are all empty, so that case is turned away here.
    if (wanted == 0 || count == 0 || count > FD_SETSIZE || timeout.tv_sec < 0 ||
        timeout.tv_usec < 0)
        return win32::Fail(WSAEINVAL);
    Sets sets;
    Clear(sets);
    for (size_t i = 0; i < count; ++i) {
        const ::SOCKET system = win32::SystemSocket(sockets[i]);
        if (system == win32::kSysInvalidSocket) return win32::Fail(WSAENOTSOCK);
        Add(sets, system, wanted);
    }
    ::timeval left{};
    left.tv_sec = timeout.tv_sec;
    left.tv_usec = timeout.tv_usec;
    const int n = ::select(0, &sets.read, &sets.write, &sets.except, &left);
    if (n == win32::kSysSocketError) return SOCKET_ERROR;
    // `n` counts entries over all three sets (a socket both readable and writable counts as 2), so
    // it only tells whether to look. The lowest ready index wins.
    for (size_t i = 0; n > 0 && i < count; ++i) {
        const unsigned conditions = Conditions(sets, win32::SystemSocket(sockets[i]));
        if (conditions != 0) {
            *which = i;
            *ready = conditions;
            return 1;
        }
    }
    return 0;
}

int select(SOCKET s, unsigned wanted, const TIMEVAL* timeout, unsigned* ready) {
    // Cleared before any check, so failure and time-out both leave 0.
    if (ready != nullptr) *ready = 0;
    const ::SOCKET system = win32::SystemSocket(s);
    if (system == win32::kSysInvalidSocket) return win32::Fail(WSAENOTSOCK);
    wanted &= WAIT_READ | WAIT_WRITE | WAIT_EXCEPT;
    if (wanted == 0) return win32::Fail(WSAEINVAL);
    const bool limited = timeout != nullptr;
    Clock::time_point deadline{};
    if (limited) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return win32::Fail(WSAEINVAL);
        // Twenty years is no limit in practice and fits a 32-bit long.
        constexpr long kMaxSeconds = 20L * 365 * 24 * 3600;
        // The cap of 630,720,000 seconds also keeps the deadline sum from overflowing the clock's
        // count.
        const long seconds = timeout->tv_sec < kMaxSeconds ? timeout->tv_sec : kMaxSeconds;
        deadline = Clock::now() + std::chrono::seconds(seconds) +
                   std::chrono::microseconds(timeout->tv_usec);
    }
    for (;;) {
        // The system's wait may end a little early; the loop keeps the whole time.
        ::timeval left{};
        if (limited) {
            auto rest = deadline - Clock::now();
            if (rest < Clock::duration::zero()) rest = Clock::duration::zero();
            // Rounded up, so a rest below 1 µs does not become a zero wait and a busy loop. A rest
            // of 1.5 s gives 1500000, split into 1 and 500000.
            const auto us = std::chrono::ceil<std::chrono::microseconds>(rest).count();
            const long long secs = us / 1000000;
            left.tv_sec = secs > LONG_MAX ? LONG_MAX : static_cast<long>(secs);
            left.tv_usec = static_cast<long>(us % 1000000);
        }
        Sets sets;
        Clear(sets);
        Add(sets, system, wanted);
        const int n = ::select(0, &sets.read, &sets.write, &sets.except, limited ? &left : nullptr);
        if (n == win32::kSysSocketError) return SOCKET_ERROR;
        if (n > 0) {
            const unsigned conditions = Conditions(sets, system);
            if (conditions != 0) {
                if (ready != nullptr) *ready = conditions;
                return 1;
            }
        }
        // Checked after the system call, so a zero timeout still polls the socket once.
        if (limited && Clock::now() >= deadline) return 0;
    }
}

}  // namespace platform
