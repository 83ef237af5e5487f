// SPDX-License-Identifier: MIT
// File probes through the system: FindFirstFileW and GetFileAttributesW.
#include <cstring>

#include "platform/win32/Win32.h"

namespace platform {

namespace {

// Windows reads '*' and '?' as wildcards; no file name holds either, so a
// name with one names nothing, as the layer's literal reading has it.
bool HasWildcard(const char16_t* name) {
    for (; *name != u'\0'; ++name) {
        if (*name == u'*' || *name == u'?') return true;
    }
    return false;
}

// Directory or other entry, as every implementation of the layer reports it.
uint32_t Kind(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FILE_ATTRIBUTE_DIRECTORY
                                                        : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

HANDLE FindFirstFileW(const char16_t* fileName, WIN32_FIND_DATAW* data) {
    if (fileName == nullptr || *fileName == u'\0' || HasWildcard(fileName)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    ::WIN32_FIND_DATAW found{};
    const ::HANDLE search = ::FindFirstFileW(win32::Wide(fileName), &found);
    if (search == win32::kSysInvalidHandle) return INVALID_HANDLE_VALUE;
    if (data != nullptr) {
        data->dwFileAttributes = Kind(found.dwFileAttributes);
        static_assert(sizeof data->cFileName == sizeof found.cFileName, "same name buffer");
        std::memcpy(data->cFileName, found.cFileName, sizeof data->cFileName);
        data->cFileName[MAX_PATH - 1] = u'\0';
    }
    return search;
}

int FindClose(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return ::FindClose(handle) ? 1 : 0;
}

uint32_t GetFileAttributesW(const char16_t* fileName) {
    if (fileName == nullptr || *fileName == u'\0' || HasWildcard(fileName)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    const DWORD attributes = ::GetFileAttributesW(win32::Wide(fileName));
    if (attributes == win32::kSysInvalidFileAttributes) return INVALID_FILE_ATTRIBUTES;
    return Kind(attributes);
}

}  // namespace platform
