// SPDX-License-Identifier: MIT
// The system debugger's channel, OutputDebugStringW.
#include <cstring>
#include <string>

#include "platform/common/SystemDebugOutput.h"
#include "platform/win32/Win32.h"

namespace platform {

namespace {

// The texts are mostly ASCII protocol lines; UTF-8 is read as UTF-8 and
// anything else in the ANSI code page.
std::u16string ToWide(const char* text) {
    const int length = static_cast<int>(std::strlen(text));
    UINT codePage = win32::kSysCpUtf8;
    int units = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
    if (units <= 0) {
        codePage = win32::kSysCpAcp;
        units = ::MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
    }
    if (units <= 0) return std::u16string();
    std::u16string wide(static_cast<size_t>(units), u'\0');
    ::MultiByteToWideChar(codePage, 0, text, length, win32::Wide(&wide[0]), units);
    return wide;
}

}  // namespace

// Any program may listen on the debugger's channel without attaching.
bool SystemDebugOutputExists() noexcept { return true; }

void WriteSystemDebugOutput(const char* text) noexcept {
    try {
        const std::u16string wide = ToWide(text);
        ::OutputDebugStringW(win32::Wide(wide.c_str()));
    } catch (...) {
    }
}

}  // namespace platform
