// SPDX-License-Identifier: MIT
#include <unistd.h>

#include "platform/posix/Posix.h"

namespace platform {

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

}  // namespace platform
