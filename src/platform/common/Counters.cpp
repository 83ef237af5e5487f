// SPDX-License-Identifier: MIT
// Atomic counters: std::atomic compiles to the same locked instructions as
// Windows' Interlocked functions, so both systems share these.
#include "platform/Platform.h"

namespace platform {

int32_t InterlockedIncrement(std::atomic<int32_t>& value) { return value.fetch_add(1) + 1; }
int32_t InterlockedDecrement(std::atomic<int32_t>& value) { return value.fetch_sub(1) - 1; }

}  // namespace platform
