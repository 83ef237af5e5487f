// SPDX-License-Identifier: MIT
#include "host/HostSystem.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace hosttest {

// Wraps dynamic loading, temporary files and stderr redirection in POSIX calls. A handle from
// OpenLibrary goes to FindExport and last to CloseLibrary. The descriptor RedirectStderr returns
// goes to RestoreStderr, which closes it.
const char* const kModuleSuffix = ".so";

void* OpenLibrary(const std::string& path, std::string* failure) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        *failure = error != nullptr ? error : "dlopen failed";
    }
    return library;
}

void* FindExport(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

std::string MakeTempFile(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "_XXXXXX";
    // mkstemp overwrites the six X characters in place, so pattern then holds the created file's
    // name.
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return pattern;
}

int RedirectStderr(const std::string& path) {
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    // Without O_CREAT the file must exist already, as one from MakeTempFile does.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    dup2(fd, STDERR_FILENO);
    close(fd);
    return saved;
}

void RestoreStderr(int saved) {
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
}

bool NmListsTheExports() { return true; }

int FileModeBits(const std::string& path) {
    struct stat info {};
    // The mask drops the file type: st_mode 0100600 gives 0600.
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

}  // namespace hosttest
