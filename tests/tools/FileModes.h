// SPDX-License-Identifier: MIT
// The permission bits of files, where the system has them (POSIX,
// posix/FileModes.cpp); Windows files carry access lists instead
// (win32/FileModes.cpp), which these calls do not touch.
#pragma once

#include <string>

namespace tooltest {

bool HasFileModes();
// Sets the process's file mode creation mask; returns the one before.
unsigned SetUmask(unsigned mask);
bool SetFileMode(const std::string& path, unsigned mode);
// The file's permission bits (0777), or -1 when it cannot be read.
int FileMode(const std::string& path);

}  // namespace tooltest
