// SPDX-License-Identifier: MIT
// gethostname alone in this file: test programs link a version of their own
// in its place (tests/seams), so that ZQEmail.dll has no test-only entry and
// the tests can present any host name.
#include "platform/win32/Win32.h"

namespace platform {

int gethostname(char* name, int length) {
    if (name == nullptr || length <= 0) return win32::Fail(WSAEFAULT);
    return ::gethostname(name, length);
}

}  // namespace platform
