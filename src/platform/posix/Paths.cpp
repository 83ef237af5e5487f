// Where the host executable and this library live.
#include <climits>
#include <vector>

#include "platform/posix/Posix.h"

namespace platform {

namespace {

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

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

std::string CurrentDirectory() {
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

}  // namespace

std::u16string GetModuleFileNameW() { return posix::Utf8ToUtf16(ExecutablePath()); }

std::string ExecutableDirectory() { return DirectoryOf(ExecutablePath()); }

std::string LibraryDirectory() {
    // The object that holds this very function: the shared library when the
    // layer is linked into one, the executable when it is linked statically.
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&LibraryDirectory), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
        return ExecutableDirectory();
    }
    std::string path = map->l_name;
    if (path[0] != '/') {
        // Loaded by a relative path: relative to the working directory.
        std::string cwd = CurrentDirectory();
        if (cwd.empty()) return std::string();
        path = cwd + "/" + path;
    }
    return DirectoryOf(path);
}

}  // namespace platform
