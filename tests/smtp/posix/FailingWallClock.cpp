// SPDX-License-Identifier: MIT
#include "smtp/FailingWallClock.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

// While set, the wall clock fails on this thread alone (see clock_gettime below).
thread_local bool t_wallClockFails = false;

}  // namespace

// This program's clock_gettime takes the place of the C library's for every
// caller in it. Each call goes straight to the kernel, except a wall-clock
// read on a thread that asked for a failing clock.
extern "C" int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
    if (t_wallClockFails && clock == CLOCK_REALTIME) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(syscall(SYS_clock_gettime, clock, now));
}

namespace zqtest {

FailingWallClock::FailingWallClock() { t_wallClockFails = true; }
FailingWallClock::~FailingWallClock() { t_wallClockFails = false; }

}  // namespace zqtest
