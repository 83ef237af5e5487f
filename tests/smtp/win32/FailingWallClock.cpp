// SPDX-License-Identifier: MIT
#include "smtp/FailingWallClock.h"

#include <gtest/gtest.h>

namespace zqtest {

// GetSystemTimeAsFileTime, the library's clock here, has no way to fail.
FailingWallClock::FailingWallClock() {
    ADD_FAILURE() << "the Windows clock cannot be made to fail";
}
FailingWallClock::~FailingWallClock() = default;

}  // namespace zqtest
