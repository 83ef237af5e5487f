// SPDX-License-Identifier: MIT
// A wall clock that fails on the calling thread while the object lives: a
// broken clock is the one way the message header cannot be built on a sound
// machine. POSIX side (posix/FailingWallClock.cpp) only; Windows' clock
// cannot fail, so there the object adds a test failure.
#pragma once

namespace zqtest {

class FailingWallClock {
public:
    FailingWallClock();
    ~FailingWallClock();
    FailingWallClock(const FailingWallClock&) = delete;
    FailingWallClock& operator=(const FailingWallClock&) = delete;
};

}  // namespace zqtest
