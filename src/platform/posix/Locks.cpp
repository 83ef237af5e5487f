// SPDX-License-Identifier: MIT
// Locks and one-time initialisation: the C++ runtime's own types, which here
// are the system's (pthread), laid into the layer's storage.
#include <mutex>

#include "platform/common/LockStorage.h"
#include "platform/posix/Posix.h"

namespace platform {

namespace {

// Thrown through std::call_once by a run that did not count.
struct RunDidNotCount {};

}  // namespace

Mutex::Mutex() { new (state_) std::mutex; }
Mutex::~Mutex() { NativeOf<std::mutex>(state_).~mutex(); }
void Mutex::lock() { NativeOf<std::mutex>(state_).lock(); }
void Mutex::unlock() { NativeOf<std::mutex>(state_).unlock(); }

RecursiveMutex::RecursiveMutex() { new (state_) std::recursive_mutex; }
RecursiveMutex::~RecursiveMutex() { NativeOf<std::recursive_mutex>(state_).~recursive_mutex(); }
void RecursiveMutex::lock() { NativeOf<std::recursive_mutex>(state_).lock(); }
void RecursiveMutex::unlock() { NativeOf<std::recursive_mutex>(state_).unlock(); }

OnceFlag::OnceFlag() { new (state_) std::once_flag; }
OnceFlag::~OnceFlag() { NativeOf<std::once_flag>(state_).~once_flag(); }

void RunOnce(OnceFlag& flag, bool (*function)(void* context), void* context) {
    try {
        std::call_once(NativeOf<std::once_flag>(flag.state_), [&] {
            if (!function(context)) throw RunDidNotCount{};
        });
    } catch (const RunDidNotCount&) {
    }
}

}  // namespace platform
