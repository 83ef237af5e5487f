// SPDX-License-Identifier: MIT
// Windows: the environment through GetEnvironmentVariableW (the C runtime's
// getenv keeps a copy taken at start-up), files through _wfopen.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "common/SiblingSystem.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace sibling {

namespace {

// char16_t and wchar_t are both UTF-16 units on Windows.
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

std::u16string ToUtf16(const std::string& text) {
    if (text.empty()) return std::u16string();
    const int units =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(units > 0 ? units : 0), u'\0');
    if (units > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                              Wide(&wide[0]), units);
    }
    return wide;
}

std::string ToUtf8(const std::u16string& wide) {
    if (wide.empty()) return std::string();
    const int bytes = ::WideCharToMultiByte(
        CP_UTF8, 0, Wide(wide.data()), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, Wide(wide.data()), static_cast<int>(wide.size()),
                              &text[0], bytes, nullptr, nullptr);
    }
    return text;
}

}  // namespace

bool ReadEnvironment(const char* name, std::string* value) {
    const std::u16string wideName = ToUtf16(name);
    std::u16string text(64, u'\0');
    for (;;) {
        ::SetLastError(0);
        const DWORD units = ::GetEnvironmentVariableW(Wide(wideName.c_str()), Wide(&text[0]),
                                                      static_cast<DWORD>(text.size()));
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
        text.assign(units, u'\0');  // the size needed, its NUL included
    }
    *value = ToUtf8(text);
    return true;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return ::_wfopen(Wide(ToUtf16(path).c_str()), Wide(ToUtf16(mode).c_str()));
}

}  // namespace sibling
