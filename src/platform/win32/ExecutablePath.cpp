// SPDX-License-Identifier: MIT
// GetModuleFileNameW alone in this file, as on every platform: test programs
// link a version of their own in its place (tests/seams).
#include "platform/win32/Win32.h"

namespace platform {

uint32_t GetModuleFileNameW(HMODULE module, char16_t* buffer, uint32_t size) {
    if (module != nullptr || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const DWORD length = ::GetModuleFileNameW(nullptr, win32::Wide(buffer), size);
    // The system cuts a path that does not fit and returns `size`: a cut path
    // may name another file, so that is no path at all.
    if (length == 0 || length >= size) {
        if (length >= size) SetLastError(ERROR_INSUFFICIENT_BUFFER);
        buffer[0] = u'\0';
        return 0;
    }
    return length;
}

}  // namespace platform
