// SPDX-License-Identifier: MIT
#include "platform/win32/Win32.h"
// After windows.h, which defines the types it uses.
#include <ntsecapi.h>

#include <climits>

namespace platform {

// RtlGenRandom (SystemFunction036 of ADVAPI32, which the library imports
// already) rather than BCryptGenRandom, which would add bcrypt.dll.
bool FillWithSystemRandom(unsigned char* out, size_t count) {
    if (count > ULONG_MAX) return false;
    return ::RtlGenRandom(out, static_cast<ULONG>(count)) != FALSE;
}

}  // namespace platform
