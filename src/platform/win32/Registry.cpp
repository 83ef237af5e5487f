// SPDX-License-Identifier: MIT
// The registry through the system. Only HKEY_LOCAL_MACHINE is served, as by
// every implementation of the layer.
#include "platform/win32/Win32.h"

namespace platform {

// The registry is the system's own; no file stands in for it here.
const char* const kDefaultRegistryFile = "";

int32_t RegOpenKeyExW(HKEY root, const char16_t* subKey, uint32_t options, uint32_t samDesired,
                      HKEY* result) {
    if (result == nullptr) return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    if (root != HKEY_LOCAL_MACHINE) return static_cast<int32_t>(ERROR_INVALID_HANDLE);
    ::HKEY opened = nullptr;
    const LONG status =
        ::RegOpenKeyExW(win32::kSysLocalMachine, win32::Wide(subKey), options, samDesired, &opened);
    if (status == 0) *result = opened;
    return static_cast<int32_t>(status);
}

int32_t RegQueryValueExA(HKEY key, const char* valueName, uint32_t* reserved, uint32_t* type,
                         uint8_t* data, uint32_t* dataBytes) {
    if (key == nullptr || reserved != nullptr) return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    DWORD systemType = 0;
    DWORD bytes = dataBytes != nullptr ? *dataBytes : 0;
    const LONG status =
        ::RegQueryValueExA(static_cast<::HKEY>(key), valueName, nullptr, &systemType, data,
                           dataBytes != nullptr ? &bytes : nullptr);
    if (type != nullptr) *type = systemType;
    if (dataBytes != nullptr) *dataBytes = bytes;
    return static_cast<int32_t>(status);
}

int32_t RegCloseKey(HKEY key) {
    if (key == nullptr) return static_cast<int32_t>(ERROR_INVALID_HANDLE);
    return static_cast<int32_t>(::RegCloseKey(static_cast<::HKEY>(key)));
}

}  // namespace platform
