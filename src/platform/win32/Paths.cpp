// SPDX-License-Identifier: MIT
// Where the host executable and this library live.
#include <vector>

#include "platform/win32/Win32.h"

namespace platform {

const char16_t* const kExecutableSuffix = u".exe";

namespace {

// The full path of a module (null: the executable), however long.
std::u16string ModulePath(::HMODULE module) {
    std::vector<wchar_t> buffer(platform::MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::u16string();
        if (length < buffer.size())
            return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
        if (buffer.size() >= 32768) return std::u16string();
        buffer.resize(buffer.size() * 2);
    }
}

std::string DirectoryOf(const std::u16string& path) {
    const size_t separator = path.find_last_of(u"\\/");
    if (separator == std::u16string::npos) return std::string();
    return win32::Utf16ToUtf8(path.substr(0, separator + 1));
}

// The module that holds this very function: the DLL when the layer is linked
// into one, the executable when it is linked into a program.
std::string ResolveLibraryDirectory() {
    ::HMODULE self = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&ResolveLibraryDirectory), &self)) {
        return DirectoryOf(ModulePath(nullptr));
    }
    return DirectoryOf(ModulePath(self));
}

OnceValue<std::string> gLibraryDirectory;

const std::string& LoadedLibraryDirectory() {
    return gLibraryDirectory.Get(ResolveLibraryDirectory);
}

[[maybe_unused]] const bool kLibraryDirectoryResolved = (LoadedLibraryDirectory(), true);

}  // namespace

std::string ExecutableDirectory() { return DirectoryOf(ModulePath(nullptr)); }

std::string LibraryDirectory() { return LoadedLibraryDirectory(); }

}  // namespace platform
