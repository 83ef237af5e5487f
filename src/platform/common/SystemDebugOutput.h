// SPDX-License-Identifier: MIT
// The one piece of the debug output channel that differs by platform: the
// system's own debug channel (none on POSIX, the debugger's on Windows).
#pragma once

namespace platform {

// Hands `text` to the system's debug channel; never fails its caller.
void WriteSystemDebugOutput(const char* text) noexcept;
// Whether the system has such a channel (a text handed to it may be read).
bool SystemDebugOutputExists() noexcept;

}  // namespace platform
