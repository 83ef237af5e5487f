// SPDX-License-Identifier: MIT
#include "tools/FileModes.h"

#include <sys/stat.h>

namespace tooltest {

// Sets and reads permission bits through the POSIX calls, a failed chmod giving false and a failed
// stat giving -1.
bool HasFileModes() { return true; }

unsigned SetUmask(unsigned mask) { return ::umask(static_cast<mode_t>(mask)); }

bool SetFileMode(const std::string& path, unsigned mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

int FileMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    // Drops the file type bits: 0100600 becomes 0600.
    return static_cast<int>(info.st_mode & 0777);
}

}  // namespace tooltest
