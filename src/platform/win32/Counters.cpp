// Atomic counters: std::atomic compiles to the same locked instructions as the
// system's Interlocked functions.
#include "platform/win32/Win32.h"

namespace platform {

int32_t InterlockedIncrement(std::atomic<int32_t>& value) { return value.fetch_add(1) + 1; }
int32_t InterlockedDecrement(std::atomic<int32_t>& value) { return value.fetch_sub(1) - 1; }

}  // namespace platform
