// SPDX-License-Identifier: MIT
#include <sys/random.h>

#include <cerrno>

#include "platform/posix/Posix.h"

namespace platform {

bool FillWithSystemRandom(unsigned char* out, size_t count) {
    size_t filled = 0;
    while (filled < count) {
        // Blocks only until the kernel's pool was first seeded, at boot.
        const ssize_t drawn = ::getrandom(out + filled, count - filled, 0);
        if (drawn < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<size_t>(drawn);
    }
    return true;
}

}  // namespace platform
