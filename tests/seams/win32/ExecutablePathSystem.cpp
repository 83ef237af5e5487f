// SPDX-License-Identifier: MIT
// The rule of src/platform/win32/ExecutablePath.cpp: a path that does not fit
// is no path at all (the system would cut it, and a cut path may name
// another file).
#include "seams/ExecutablePathSystem.h"

#include "platform/win32/Win32.h"

namespace zqtest::seam {

uint32_t RealExecutablePath(char16_t* buffer, uint32_t size) {
    // The longest path Windows has.
    wchar_t path[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (length == 0 || length >= sizeof path / sizeof path[0]) {
        if (buffer != nullptr && size > 0) buffer[0] = u'\0';
        platform::SetLastError(::GetLastError());
        return 0;
    }
    return CopyExecutablePath(std::u16string(path, path + length), buffer, size);
}

uint32_t CopyExecutablePath(const std::u16string& path, char16_t* buffer, uint32_t size) {
    if (buffer == nullptr) {
        platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size == 0 || path.size() >= size) {
        if (size > 0) buffer[0] = u'\0';
        platform::SetLastError(platform::ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = u'\0';
    return static_cast<uint32_t>(path.size());
}

}  // namespace zqtest::seam
