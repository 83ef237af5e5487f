// SPDX-License-Identifier: MIT
#include "memory/SecureZero.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace memory {

// Wipes the bytes through the Windows SecureZeroMemory; null is skipped and a zero length writes
// nothing.
void SecureZero(void* data, size_t length) {
    if (data != nullptr) ::SecureZeroMemory(data, length);
}

}  // namespace memory
