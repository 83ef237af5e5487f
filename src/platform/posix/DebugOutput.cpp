// SPDX-License-Identifier: MIT
// POSIX has no system debug channel: the text goes only where the shared
// channel sends it (a sink, or standard error with ZQ_DEBUG_OUTPUT=1).
#include "platform/common/SystemDebugOutput.h"

namespace platform {

void WriteSystemDebugOutput(const char*) noexcept {}

bool SystemDebugOutputExists() noexcept { return false; }

}  // namespace platform
