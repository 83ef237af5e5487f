// SPDX-License-Identifier: MIT
#include "platform/win32/Win32.h"
// After windows.h, which defines the types it uses.
#include <bcrypt.h>

#include <climits>

namespace platform {

bool FillWithSystemRandom(unsigned char* out, size_t count) {
    if (count > ULONG_MAX) return false;
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return status >= 0;  // NT_SUCCESS
}

}  // namespace platform
