// SPDX-License-Identifier: MIT
#include "platform/win32/Win32.h"

namespace platform {

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

}  // namespace platform
