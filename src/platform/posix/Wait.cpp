// SPDX-License-Identifier: MIT
// Waiting on one socket. poll() rather than select(): an fd_set cannot hold a
// descriptor above 1024, and the host may well have that many open.
#include <chrono>
#include <climits>
#include <vector>

#include "platform/posix/Posix.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

short PollEvents(unsigned wanted) {
    short events = 0;
    if ((wanted & WAIT_READ) != 0) events |= POLLIN;
    if ((wanted & WAIT_WRITE) != 0) events |= POLLOUT;
    if ((wanted & WAIT_EXCEPT) != 0) events |= POLLPRI;
    return events;
}

// What the poll result means for the caller's conditions; 0 when nothing it
// waits for holds yet.
unsigned ReadyConditions(unsigned wanted, short revents) {
    unsigned ready = 0;
    if ((revents & POLLIN) != 0) ready |= WAIT_READ;
    if ((revents & POLLOUT) != 0) ready |= WAIT_WRITE;
    if ((revents & POLLPRI) != 0) ready |= WAIT_EXCEPT;
    ready &= wanted;
    if ((revents & (POLLERR | POLLHUP)) == 0) return ready;

    // POLLERR means an error is pending on the socket (SO_ERROR, left for the
    // caller to read). Linux reports a refused connect as writable plus that
    // error; Windows reports it as the exception condition, and callers take
    // writability for an established connection. So never writable then.
    if ((revents & POLLERR) != 0 && (wanted & WAIT_EXCEPT) != 0)
        return WAIT_EXCEPT | (wanted & WAIT_READ);

    // Otherwise the error or hang-up must end the wait: the socket counts as
    // ready for what was asked, and the next recv or send returns the outcome.
    ready |= wanted & (WAIT_READ | WAIT_WRITE);
    return ready != 0 ? ready : wanted;
}

}  // namespace

int SelectAny(const SOCKET* sockets, size_t count, unsigned wanted, const TIMEVAL& timeout,
              size_t* which, unsigned* ready) {
    *ready = 0;
    wanted &= WAIT_READ | WAIT_WRITE | WAIT_EXCEPT;
    if (wanted == 0 || count == 0 || timeout.tv_sec < 0 || timeout.tv_usec < 0)
        return posix::Fail(WSAEINVAL);
    std::vector<pollfd> polled(count);
    for (size_t i = 0; i < count; ++i) {
        polled[i].fd = posix::DescriptorOf(sockets[i]);
        if (polled[i].fd < 0) return posix::Fail(WSAENOTSOCK);
        polled[i].events = PollEvents(wanted);
    }
    // Rounded up, so the wait never ends before its time.
    const auto ms =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::seconds(timeout.tv_sec) +
                                                     std::chrono::microseconds(timeout.tv_usec))
            .count();
    const int n = ::poll(polled.data(), static_cast<nfds_t>(count),
                         ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    if (n < 0) return errno == EINTR ? 0 : posix::FailFromErrno();
    for (size_t i = 0; n > 0 && i < count; ++i) {
        if ((polled[i].revents & POLLNVAL) != 0) return posix::Fail(WSAENOTSOCK);
        const unsigned conditions = ReadyConditions(wanted, polled[i].revents);
        if (conditions != 0) {
            *which = i;
            *ready = conditions;
            return 1;
        }
    }
    return 0;
}

int select(SOCKET s, unsigned wanted, const TIMEVAL* timeout, unsigned* ready) {
    if (ready != nullptr) *ready = 0;
    int fd = posix::DescriptorOf(s);
    if (fd < 0) return posix::Fail(WSAENOTSOCK);
    wanted &= WAIT_READ | WAIT_WRITE | WAIT_EXCEPT;
    if (wanted == 0) return posix::Fail(WSAEINVAL);

    bool limited = timeout != nullptr;
    Clock::time_point deadline{};
    if (limited) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return posix::Fail(WSAEINVAL);
        // A century is no limit in practice and keeps the deadline from overflowing.
        constexpr long kMaxSeconds = 100L * 365 * 24 * 3600;
        long seconds = timeout->tv_sec < kMaxSeconds ? timeout->tv_sec : kMaxSeconds;
        deadline = Clock::now() + std::chrono::seconds(seconds) +
                   std::chrono::microseconds(timeout->tv_usec);
    }

    pollfd p{};
    p.fd = fd;
    p.events = PollEvents(wanted);

    for (;;) {
        int waitMs = -1;
        if (limited) {
            auto left = deadline - Clock::now();
            if (left < Clock::duration::zero()) left = Clock::duration::zero();
            // Round up, so a wait never ends before its time and never spins on 0 ms.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            waitMs = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
        }
        p.revents = 0;
        int n = ::poll(&p, 1, waitMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return posix::FailFromErrno();
        }
        if (n == 0) {
            if (limited && Clock::now() >= deadline) return 0;
            continue;
        }
        if ((p.revents & POLLNVAL) != 0) return posix::Fail(WSAENOTSOCK);
        unsigned conditions = ReadyConditions(wanted, p.revents);
        if (conditions != 0) {
            if (ready != nullptr) *ready = conditions;
            return 1;
        }
    }
}

}  // namespace platform
