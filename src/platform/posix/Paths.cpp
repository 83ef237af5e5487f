// SPDX-License-Identifier: MIT
// Where the host executable and this library live.
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/posix/Posix.h"
#include "unicode/Unicode.h"

namespace platform {

const char16_t* const kExecutableSuffix = u"";

namespace posix {

std::string ExecutablePath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::string();
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::u16string WindowsPath(const std::string& path) {
    std::u16string wide = unicode::Utf8ToUtf16(path);
    for (char16_t& unit : wide) {
        if (unit == u'/') unit = u'\\';
    }
    return wide;
}

std::string FileSystemPath(const char16_t* path) {
    if (path == nullptr || path[0] == u'\0') return std::string();
    std::string narrow = unicode::Utf16ToUtf8(path);
    for (char& c : narrow) {
        if (c == '\\') c = '/';
    }
    return narrow;
}

uint32_t CopyModulePath(const std::u16string& path, char16_t* buffer, uint32_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = u'\0';
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (buffer == nullptr || path.size() >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = u'\0';
    return static_cast<uint32_t>(path.size());
}

}  // namespace posix

namespace {

using posix::ExecutablePath;

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

// The directory of the object that holds this very function: the shared
// library when the layer is linked into one, the executable when it is linked
// statically.
std::string ResolveLibraryDirectory() {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&ResolveLibraryDirectory), &info,
                  reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
        return DirectoryOf(ExecutablePath());
    }
    std::string directory = DirectoryOf(map->l_name);
    if (!directory.empty() && directory[0] == '/') return directory;
    // Loaded by a relative path: relative to the working directory now, while
    // the library is being loaded.
    char* absolute = ::realpath(directory.empty() ? "." : directory.c_str(), nullptr);
    if (absolute == nullptr) return std::string();
    directory = absolute;
    std::free(absolute);
    if (directory.back() != '/') directory += '/';
    return directory;
}

const std::string& LoadedLibraryDirectory() {
    static const std::string directory = ResolveLibraryDirectory();
    return directory;
}

// Resolved when the library is loaded, before the host can change its working
// directory.
[[maybe_unused]] const bool kLibraryDirectoryResolved = (LoadedLibraryDirectory(), true);

}  // namespace

std::string ExecutableDirectory() { return DirectoryOf(ExecutablePath()); }

std::string LibraryDirectory() { return LoadedLibraryDirectory(); }

}  // namespace platform
