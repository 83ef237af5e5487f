// SPDX-License-Identifier: MIT
// Module loading by absolute path only. dlopen with a bare name would search
// the system's library path, and an empty LD_LIBRARY_PATH entry there means
// the current directory: a planted file could be loaded.
// The directories, in order: the library's own, the host executable's, and
// the modules' directory of an installed tree (ZQ_SIBLING_MODULE_SUBDIR, set
// by the build relative to the library's directory; Debian:
// <libdir>/zqemail/). A host's own logger beside it is taken before the
// reference one the package installs.
#include <cstring>

#include "platform/posix/Posix.h"

namespace platform {

const char* const kModuleSuffix = ".so";

namespace {

#ifndef ZQ_SIBLING_MODULE_SUBDIR
#define ZQ_SIBLING_MODULE_SUBDIR ""
#endif
constexpr const char* kModuleSubdirectory = ZQ_SIBLING_MODULE_SUBDIR;

constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorProcNotFound = 127;

bool DefinedIn(HMODULE module, void* symbol) {
    link_map* own = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) return false;
    Dl_info info{};
    link_map* holder = nullptr;
    if (::dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0)
        return false;
    return holder == own;
}

}  // namespace

HMODULE LoadLibraryA(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0' || std::strchr(fileName, '/') != nullptr ||
        std::strcmp(fileName, ".") == 0 || std::strcmp(fileName, "..") == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string libraryDir = LibraryDirectory();
    const std::string moduleDir = libraryDir.empty() || *kModuleSubdirectory == '\0'
                                      ? std::string()
                                      : libraryDir + kModuleSubdirectory;
    const std::string executableDir = ExecutableDirectory();
    for (const std::string* dir : {&libraryDir, &executableDir, &moduleDir}) {
        if (dir->empty() || (*dir)[0] != '/') continue;
        if (dir == &executableDir && executableDir == libraryDir) continue;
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
    // dlsym also searches the module's dependencies; an export counts only
    // when it lies in the module itself, as on Windows.
    void* symbol = ::dlsym(module, name);
    if (symbol == nullptr || !DefinedIn(module, symbol)) {
        SetLastError(kErrorProcNotFound);
        return nullptr;
    }
    return symbol;
}

bool ModulesShareTypeInformation() { return true; }

bool ObjectMadeByModule(HMODULE module, const void* object) {
    if (module == nullptr || object == nullptr) return false;
    void* vtable = nullptr;
    std::memcpy(&vtable, object, sizeof vtable);
    return vtable != nullptr && DefinedIn(module, vtable);
}

int FreeLibrary(HMODULE module) {
    if (module == nullptr || ::dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 1;
}

}  // namespace platform
