// SPDX-License-Identifier: MIT
// Locks and one-time initialisation on the system's primitives: an SRW lock
// and an INIT_ONCE need no handle and no clean-up, so nothing of them
// outlives the DLL when the host unloads it.
#include <utility>

// clang-format off
#include "platform/win32/Win32.h"
#include "platform/common/LockStorage.h"
// clang-format on

namespace platform {

namespace {

// An SRW lock is not recursive: the owner and its depth are kept beside it.
struct RecursiveLock {
    ::SRWLOCK lock = SRWLOCK_INIT;
    std::atomic<DWORD> owner{0};  // 0: no thread (no thread has the id 0)
    unsigned depth = 0;           // touched only by the owner
};

BOOL CALLBACK RunOnceCallback(::PINIT_ONCE, PVOID parameter, PVOID*) {
    const auto* run = static_cast<const std::pair<bool (*)(void*), void*>*>(parameter);
    return run->first(run->second) ? TRUE : FALSE;
}

}  // namespace

Mutex::Mutex() { new (state_)::SRWLOCK(SRWLOCK_INIT); }
Mutex::~Mutex() = default;
void Mutex::lock() { ::AcquireSRWLockExclusive(&NativeOf<::SRWLOCK>(state_)); }
void Mutex::unlock() { ::ReleaseSRWLockExclusive(&NativeOf<::SRWLOCK>(state_)); }

RecursiveMutex::RecursiveMutex() { new (state_) RecursiveLock; }
RecursiveMutex::~RecursiveMutex() { NativeOf<RecursiveLock>(state_).~RecursiveLock(); }

void RecursiveMutex::lock() {
    RecursiveLock& native = NativeOf<RecursiveLock>(state_);
    const DWORD self = ::GetCurrentThreadId();
    if (native.owner.load(std::memory_order_relaxed) != self) {
        ::AcquireSRWLockExclusive(&native.lock);
        native.owner.store(self, std::memory_order_relaxed);
    }
    ++native.depth;
}

void RecursiveMutex::unlock() {
    RecursiveLock& native = NativeOf<RecursiveLock>(state_);
    if (--native.depth == 0) {
        native.owner.store(0, std::memory_order_relaxed);
        ::ReleaseSRWLockExclusive(&native.lock);
    }
}

OnceFlag::OnceFlag() { new (state_)::INIT_ONCE(INIT_ONCE_STATIC_INIT); }
OnceFlag::~OnceFlag() = default;

void RunOnce(OnceFlag& flag, bool (*function)(void* context), void* context) {
    std::pair<bool (*)(void*), void*> run(function, context);
    // A run that returns FALSE leaves the flag as it was, for the next call.
    ::InitOnceExecuteOnce(&NativeOf<::INIT_ONCE>(flag.state_), RunOnceCallback, &run, nullptr);
}

}  // namespace platform
