// SPDX-License-Identifier: MIT
// The environment of the process as Windows holds it: what the host set with
// SetEnvironmentVariableW after loading the library included, which the C
// runtime's copy taken at start-up lacks. Wide text, handed on as UTF-8.
#include "platform/win32/Win32.h"

namespace platform {

bool GetEnvironmentText(const char* name, std::string* value) {
    if (name == nullptr) return false;
    const std::u16string wideName = win32::Utf8ToUtf16(name);
    std::u16string text(64, u'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD units = ::GetEnvironmentVariableW(
            win32::Wide(wideName.c_str()), win32::Wide(&text[0]), static_cast<DWORD>(text.size()));
        if (units == 0) {
            // A variable set to empty text gives 0 without an error.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            text.clear();
            break;
        }
        if (units < text.size()) {
            text.resize(units);
            break;
        }
        // Too small: `units` is the size needed, its NUL included. The value
        // may grow between two calls, so ask again.
        text.assign(units, u'\0');
    }
    if (value != nullptr) *value = win32::Utf16ToUtf8(text);
    return true;
}

}  // namespace platform
