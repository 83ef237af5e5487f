// SPDX-License-Identifier: MIT
// Profile (INI) files through the system's own reader.
#include "platform/win32/Win32.h"

namespace platform {

// Returns the number of characters copied, not counting the NUL. A value that does not fit is cut,
// so a result of `size` - 1 can mean a longer value.
uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                  const char16_t* defaultValue, char16_t* out, uint32_t size,
                                  const char16_t* fileName) {
    if (out == nullptr || size == 0) return 0;
    // To the system a null section or key asks for a list of names, not a value, so it never gets
    // that far.
    if (section == nullptr || key == nullptr || fileName == nullptr) {
        out[0] = u'\0';
        return 0;
    }
    return ::GetPrivateProfileStringW(win32::Wide(section), win32::Wide(key),
                                      defaultValue != nullptr ? win32::Wide(defaultValue) : L"",
                                      win32::Wide(out), size, win32::Wide(fileName));
}

uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t defaultValue,
                               const char16_t* fileName) {
    // A negative default comes back as its unsigned bit pattern: -1 returns 4294967295.
    if (section == nullptr || key == nullptr || fileName == nullptr)
        return static_cast<uint32_t>(defaultValue);
    return ::GetPrivateProfileIntW(win32::Wide(section), win32::Wide(key), defaultValue,
                                   win32::Wide(fileName));
}

}  // namespace platform
