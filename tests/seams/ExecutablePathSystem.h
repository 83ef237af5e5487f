// SPDX-License-Identifier: MIT
// The system's half of the executable-path seam (posix/ and
// win32/ExecutablePathSystem.cpp): the real path, and a path copied out by
// the platform layer's own rule for one that does not fit.
#pragma once

#include <cstdint>
#include <string>

namespace zqtest::seam {

// What the platform's GetModuleFileNameW gives for the executable.
uint32_t RealExecutablePath(char16_t* buffer, uint32_t size);
// `path` given as the platform's GetModuleFileNameW gives a path.
uint32_t CopyExecutablePath(const std::u16string& path, char16_t* buffer, uint32_t size);

}  // namespace zqtest::seam
