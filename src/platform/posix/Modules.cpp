// Module loading by absolute path only. dlopen with a bare name would search
// the system's library path, and an empty LD_LIBRARY_PATH entry there means
// the current directory: a planted file could be loaded.
#include <cstring>

#include "platform/posix/Posix.h"

namespace platform {

const char* const kModuleSuffix = ".so";

namespace {

constexpr uint32_t kErrorModNotFound = 126;

}  // namespace

HMODULE LoadLibraryA(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0' || std::strchr(fileName, '/') != nullptr ||
        std::strcmp(fileName, ".") == 0 || std::strcmp(fileName, "..") == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string libraryDir = LibraryDirectory();
    std::string executableDir = ExecutableDirectory();
    for (const std::string* dir : {&libraryDir, &executableDir}) {
        if (dir->empty() || (*dir)[0] != '/') continue;
        if (dir == &executableDir && executableDir == libraryDir) break;
        std::string path = *dir + fileName;
        if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    }
    SetLastError(kErrorModNotFound);
    return nullptr;
}

void* GetProcAddress(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* symbol = ::dlsym(module, name);
    if (symbol == nullptr) SetLastError(127);  // ERROR_PROC_NOT_FOUND
    return symbol;
}

int FreeLibrary(HMODULE module) {
    if (module == nullptr || ::dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 1;
}

}  // namespace platform
