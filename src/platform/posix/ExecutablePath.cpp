// SPDX-License-Identifier: MIT
// GetModuleFileNameW alone in this file: test programs link a version of
// their own in its place (tests/seams), so that libZQEmail.so has no test-only
// entry and the tests can present any executable path.
#include "platform/posix/Posix.h"

namespace platform {

uint32_t GetModuleFileNameW(HMODULE module, char16_t* buffer, uint32_t size) {
    if (module != nullptr) {
        if (buffer != nullptr && size > 0) buffer[0] = u'\0';
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return posix::CopyModulePath(posix::WindowsPath(posix::ExecutablePath()), buffer, size);
}

}  // namespace platform
