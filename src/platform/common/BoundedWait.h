// SPDX-License-Identifier: MIT
// What both platforms' bounded calls (BoundedCalls.cpp) share: the moment a
// call's time-out ends, and the wait with select until then.
#pragma once

#include <chrono>

#include "platform/Platform.h"

namespace platform {

using BoundedClock = std::chrono::steady_clock;

// The moment `timeout` from now (a negative field counts as 0).
BoundedClock::time_point DeadlineIn(const TIMEVAL& timeout);

// What is left until `deadline`, rounded up to whole milliseconds; 0 once it passed.
TIMEVAL TimeLeft(BoundedClock::time_point deadline);

// Waits with select until `s` is ready for one of `conditions` (those that
// hold in *ready), at most until `deadline`; a report without them is
// waited for again. 1 when ready, kCallTimedOut, or kCallWaitFailed.
int AwaitReady(SOCKET s, unsigned conditions, BoundedClock::time_point deadline, unsigned* ready);

// The reason a connection attempt failed while under way, as SO_ERROR gives
// it; 0 when it cannot be read.
int32_t PendingConnectError(SOCKET s);

// Makes a socket that connected in non-blocking mode what the bounded calls
// of this system expect of a connected one (blocking on POSIX).
bool LeaveConnectedForBoundedCalls(SOCKET s);

}  // namespace platform
