// SPDX-License-Identifier: MIT
#include "platform/common/BoundedWait.h"

namespace platform {

// Each field is clamped on its own, so {-1, 500000} still gives a deadline half a second away.
BoundedClock::time_point DeadlineIn(const TIMEVAL& timeout) {
    const long seconds = timeout.tv_sec > 0 ? timeout.tv_sec : 0;
    const long microseconds = timeout.tv_usec > 0 ? timeout.tv_usec : 0;
    return BoundedClock::now() + std::chrono::seconds(seconds) +
           std::chrono::microseconds(microseconds);
}

TIMEVAL TimeLeft(BoundedClock::time_point deadline) {
    const auto left = deadline - BoundedClock::now();
    if (left <= BoundedClock::duration::zero()) return TIMEVAL{0L, 0L};
    // Rounding down would turn the last 0.2 ms into a zero time-out and make AwaitReady spin until
    // the deadline; 1500 ms becomes {1, 500000}.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return TIMEVAL{static_cast<long>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000L};
}

int AwaitReady(SOCKET s, unsigned conditions, BoundedClock::time_point deadline, unsigned* ready) {
    for (;;) {
        // Taken afresh on each pass, so repeated reports cannot stretch the wait; past the
        // deadline select is still asked once, with zero time.
        const TIMEVAL left = TimeLeft(deadline);
        const int result = select(s, conditions, &left, ready);
        if (result == SOCKET_ERROR) return kCallWaitFailed;
        if (result == 0) return kCallTimedOut;
        if ((*ready & conditions) != 0) return 1;
    }
}

int32_t PendingConnectError(SOCKET s) {
    int32_t pending = 0;
    int length = static_cast<int>(sizeof pending);
    // Reading SO_ERROR also clears it, so a second call for the same failure would give 0.
    if (getsockopt(s, kSolSocket, kSoError, reinterpret_cast<char*>(&pending), &length) != 0) {
        pending = 0;
    }
    return pending;
}

}  // namespace platform
