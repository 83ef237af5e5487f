// SPDX-License-Identifier: MIT
// The system's half of the host-name seam (posix/ and win32/HostNameSystem.cpp).
#pragma once

namespace zqtest::seam {

// What the system's gethostname gives, as the platform layer reports it.
int RealHostName(char* name, int length);

}  // namespace zqtest::seam
