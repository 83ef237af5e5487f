// SPDX-License-Identifier: MIT
// The few system calls the reference modules make, one source per platform
// (common/posix, common/win32), chosen by the build.
#pragma once

#include <cstdio>
#include <string>

namespace sibling {

// The environment variable `name` as the host has it now, as UTF-8 text (on
// Windows also a variable the host set after loading the module). False when
// it is not set.
bool ReadEnvironment(const char* name, std::string* value);

// Opens the file `path` (UTF-8) with the C runtime's `mode`; on Windows
// through the wide-character open, so that any name works. Null on failure.
std::FILE* OpenFile(const std::string& path, const char* mode);

}  // namespace sibling
