// SPDX-License-Identifier: MIT
// What both platforms' locks (Locks.cpp) share: the system's lock object laid
// into the bytes Platform.h reserves for it.
#pragma once

#include <new>

#include "platform/Platform.h"

namespace platform {

template <class Native>
Native& NativeOf(unsigned char* state) {
    static_assert(sizeof(Native) <= kLockStateBytes, "the lock fits the storage");
    static_assert(alignof(Native) <= kLockStateAlignment, "the storage is aligned for the lock");
    return *std::launder(reinterpret_cast<Native*>(state));
}

}  // namespace platform
