// SPDX-License-Identifier: MIT
#include "com/ModuleCount.h"

#include <atomic>

#include "platform/Platform.h"

namespace zq {
namespace {
// Holds one process-wide atomic counter behind three free functions; a value read may already be
// outdated when another thread changes the count.
std::atomic<int32_t> g_moduleCount{0};
}

void ModuleCountIncrement() { platform::InterlockedIncrement(g_moduleCount); }
void ModuleCountDecrement() { platform::InterlockedDecrement(g_moduleCount); }
int32_t ModuleCount() { return g_moduleCount.load(std::memory_order_acquire); }

}  // namespace zq
