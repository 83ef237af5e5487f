// SPDX-License-Identifier: MIT
// Module loading by absolute path only: a bare name given to the system's
// loader would search the current directory and PATH, where a planted file
// could be loaded.
#include <cstring>

#include "platform/win32/Win32.h"

namespace platform {

const char* const kModuleSuffix = ".dll";

namespace {

constexpr uint32_t kErrorModNotFound = 126;

bool IsBareFileName(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0') return false;
    if (std::strpbrk(fileName, "/\\:") != nullptr) return false;
    return std::strcmp(fileName, ".") != 0 && std::strcmp(fileName, "..") != 0;
}

bool IsAbsolute(const std::string& directory) {
    return directory.size() >= 3 && directory[1] == ':' &&
           (directory[2] == '\\' || directory[2] == '/');
}

}  // namespace

HMODULE LoadLibraryA(const char* fileName) {
    if (!IsBareFileName(fileName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string libraryDir = LibraryDirectory();
    const std::string executableDir = ExecutableDirectory();
    for (const std::string* dir : {&libraryDir, &executableDir}) {
        if (!IsAbsolute(*dir)) continue;
        if (dir == &executableDir && executableDir == libraryDir) break;
        const std::u16string path = win32::Utf8ToUtf16(*dir + fileName);
        // The module's own dependencies are looked up beside it first.
        if (::HMODULE module = ::LoadLibraryExW(win32::Wide(path.c_str()), nullptr,
                                                LOAD_WITH_ALTERED_SEARCH_PATH)) {
            return module;
        }
    }
    SetLastError(kErrorModNotFound);
    return nullptr;
}

void* GetProcAddress(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only the module's own exports, never its dependencies'.
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<::HMODULE>(module), name));
}

int FreeLibrary(HMODULE module) {
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return ::FreeLibrary(static_cast<::HMODULE>(module)) ? 1 : 0;
}

bool ModulesShareTypeInformation() { return false; }

bool ObjectMadeByModule(HMODULE module, const void* object) {
    if (module == nullptr || object == nullptr) return false;
    // The image's extent from its own PE header.
    const auto* base = static_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const ::IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const ::IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    const uintptr_t end = start + nt->OptionalHeader.SizeOfImage;
    uintptr_t vtable = 0;
    std::memcpy(&vtable, object, sizeof vtable);
    return vtable >= start && vtable < end;
}

}  // namespace platform
