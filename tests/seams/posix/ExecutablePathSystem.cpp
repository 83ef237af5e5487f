// SPDX-License-Identifier: MIT
#include "seams/ExecutablePathSystem.h"

#include "platform/posix/Posix.h"

namespace zqtest::seam {

// Turns the executable's path into its Windows form and sends it through the same copy rule as a
// presented path, so both succeed or fail alike.
uint32_t RealExecutablePath(char16_t* buffer, uint32_t size) {
    return CopyExecutablePath(platform::posix::WindowsPath(platform::posix::ExecutablePath()),
                              buffer, size);
}

uint32_t CopyExecutablePath(const std::u16string& path, char16_t* buffer, uint32_t size) {
    return platform::posix::CopyModulePath(path, buffer, size);
}

}  // namespace zqtest::seam
