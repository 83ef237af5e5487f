// SPDX-License-Identifier: MIT
// The existence and attribute probes of the installation lookups.
#include <sys/stat.h>

#include <new>

#include "platform/posix/Posix.h"
#include "unicode/Unicode.h"

namespace platform {

namespace {

// A search that has found its one entry; names are never wildcards here.
struct FindHandle {
    int unused = 0;
};

// Whatever is not a directory, devices and sockets included, counts as a normal file.
uint32_t AttributesOf(const struct stat& info) {
    return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

// Failures other than a refusal, such as ENOTDIR or a loop of links, are reported as not found.
uint32_t ErrorOfMissingEntry(int error) {
    return error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

void FillFindData(const std::string& path, const struct stat& entry, WIN32_FIND_DATAW* data) {
    // For a dangling link stat fails and the link's own entry is used, which gives
    // FILE_ATTRIBUTE_NORMAL.
    struct stat target;
    // Attributes of what a link leads to, as GetFileAttributesW reports them.
    data->dwFileAttributes = AttributesOf(::stat(path.c_str(), &target) == 0 ? target : entry);
    const size_t slash = path.find_last_of('/');
    const std::u16string name =
        unicode::Utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
    // One unit is kept for the NUL, which copy does not write. A longer name is cut, not refused.
    const size_t units = name.size() < MAX_PATH - 1 ? name.size() : MAX_PATH - 1;
    name.copy(data->cFileName, units);
    data->cFileName[units] = u'\0';
}

}  // namespace

// lstat does not follow a final link, so a dangling link is found here, while GetFileAttributesW
// reports it as missing. The caller owns the returned handle and releases it through FindClose.
HANDLE FindFirstFileW(const char16_t* fileName, WIN32_FIND_DATAW* data) {
    try {
        const std::string path = posix::FileSystemPath(fileName);
        struct stat entry;
        // An empty path makes no system call, so errno would be stale; it is read only after lstat
        // has failed.
        if (path.empty() || ::lstat(path.c_str(), &entry) != 0) {
            SetLastError(path.empty() ? ERROR_FILE_NOT_FOUND : ErrorOfMissingEntry(errno));
            return INVALID_HANDLE_VALUE;
        }
        if (data != nullptr) FillFindData(path, entry, data);
        return new FindHandle();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

int FindClose(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The handle must come from FindFirstFileW and be closed once, since its memory is freed here.
    delete static_cast<FindHandle*>(handle);
    return 1;
}

uint32_t GetFileAttributesW(const char16_t* fileName) {
    try {
        const std::string path = posix::FileSystemPath(fileName);
        struct stat info;
        if (path.empty() || ::stat(path.c_str(), &info) != 0) {
            SetLastError(path.empty() ? ERROR_FILE_NOT_FOUND : ErrorOfMissingEntry(errno));
            return INVALID_FILE_ATTRIBUTES;
        }
        return AttributesOf(info);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_FILE_ATTRIBUTES;
    }
}

}  // namespace platform
