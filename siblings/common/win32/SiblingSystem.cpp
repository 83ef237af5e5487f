// Windows: the environment through GetEnvironmentVariableW (the C runtime's
// getenv keeps a copy taken at start-up), files through _wfopen.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "common/SiblingSystem.h"

#include <cwchar>
#include <string>

namespace sibling {

namespace {

std::wstring ToWide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                            nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                              units);
    }
    return wide;
}

std::string ToUtf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                            nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0],
                              bytes, nullptr, nullptr);
    }
    return text;
}

}  // namespace

bool ReadEnvironment(const char* name, std::string* value) {
    const std::wstring wideName = ToWide(name);
    std::wstring text(64, L'\0');
    for (;;) {
        ::SetLastError(0);
        const DWORD units =
            ::GetEnvironmentVariableW(wideName.c_str(), &text[0], static_cast<DWORD>(text.size()));
        if (units == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            text.clear();
            break;
        }
        if (units < text.size()) {
            text.resize(units);
            break;
        }
        text.assign(units, L'\0');  // the size needed, its NUL included
    }
    *value = ToUtf8(text);
    return true;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return ::_wfopen(ToWide(path).c_str(), ToWide(mode).c_str());
}

}  // namespace sibling
