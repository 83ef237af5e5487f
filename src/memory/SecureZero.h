// SPDX-License-Identifier: MIT
// Wiping secrets: the floor below the codecs and the platform layer, which
// both clear key material and passwords through it. One source per platform
// (posix/, win32/), chosen by the build.
#pragma once

#include <cstddef>

namespace memory {

// Writes `length` bytes of zeros in a way the optimiser keeps (for secrets).
void SecureZero(void* data, size_t length);

}  // namespace memory
