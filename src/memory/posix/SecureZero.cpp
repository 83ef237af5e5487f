// SPDX-License-Identifier: MIT
#include "memory/SecureZero.h"

#include <string.h>

namespace memory {

// Wipes the bytes through explicit_bzero, doing nothing for null or zero length.
void SecureZero(void* data, size_t length) {
    if (data != nullptr && length != 0) explicit_bzero(data, length);
}

}  // namespace memory
