// SPDX-License-Identifier: MIT
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/Posix.h"

namespace platform {

namespace {

// The id asked of the kernel once per process: a child of fork forgets it
// (the handler runs in the child before fork returns there), so it asks anew.
std::atomic<uint32_t> gProcessId{0};

void ForgetProcessIdInChild() { gProcessId.store(0, std::memory_order_relaxed); }

}  // namespace

uint32_t GetCurrentProcessId() {
    uint32_t id = gProcessId.load(std::memory_order_relaxed);
    if (id == 0) {
        // glibc drops the handler again when the library is unloaded.
        static const int registered = ::pthread_atfork(nullptr, nullptr, ForgetProcessIdInChild);
        if (registered != 0) {
            return static_cast<uint32_t>(::getpid());  // no cache without the handler
        }
        id = static_cast<uint32_t>(::getpid());
        gProcessId.store(id, std::memory_order_relaxed);
    }
    return id;
}

}  // namespace platform
