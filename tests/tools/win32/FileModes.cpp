// SPDX-License-Identifier: MIT
#include "tools/FileModes.h"

namespace tooltest {

bool HasFileModes() { return false; }

unsigned SetUmask(unsigned) { return 0; }

// Fails for every path without touching the file, as 375's zero and 379's -1 do.
bool SetFileMode(const std::string&, unsigned) { return false; }

int FileMode(const std::string&) { return -1; }

}  // namespace tooltest
