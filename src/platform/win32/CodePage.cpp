// SPDX-License-Identifier: MIT
// Code-page conversion through the system's own converters.
#include <vector>

#include "platform/win32/Win32.h"

namespace platform {

namespace {

UINT SystemCodePage(uint32_t codePage) {
    if (codePage == CP_UTF8) return win32::kSysCpUtf8;
    if (codePage == CP_ACP) return win32::kSysCpAcp;
    return static_cast<UINT>(codePage);
}

}  // namespace

int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* source, int sourceUnits,
                        char* dest, int destBytes, const char* defaultChar, int* usedDefaultChar) {
    // -1 is the one length that means "up to the NUL"; Wine's converter would
    // read any other negative one so too.
    if (sourceUnits < -1) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const UINT system = SystemCodePage(codePage);
    // UTF-8 and UTF-7 take neither a default character nor its flag: with
    // either the system refuses the whole conversion.
    const bool unicode = system == win32::kSysCpUtf8 || system == CP_UTF7;
    BOOL used = FALSE;
    const int result =
        ::WideCharToMultiByte(system, flags, win32::Wide(source), sourceUnits, dest, destBytes,
                              unicode ? nullptr : defaultChar, unicode ? nullptr : &used);
    if (usedDefaultChar != nullptr) *usedDefaultChar = used ? 1 : 0;
    return result;
}

int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* source, int sourceBytes,
                        char16_t* dest, int destUnits) {
    if (sourceBytes < -1) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const UINT system = SystemCodePage(codePage);
    // Without MB_ERR_INVALID_CHARS the system writes U+FFFD for what it cannot read.
    return ::MultiByteToWideChar(system, flags, source, sourceBytes, win32::Wide(dest), destUnits);
}

// GetACP reads no environment: nothing to hold.
AnsiCodePageScope::AnsiCodePageScope() : outer_(nullptr) {}
AnsiCodePageScope::~AnsiCodePageScope() = default;

std::string AnsiCodePageName() {
    const UINT codePage = ::GetACP();
    if (codePage == win32::kSysCpUtf8) return "UTF-8";
    return "CP" + std::to_string(codePage);
}

namespace win32 {

std::u16string Utf8ToUtf16(const std::string& text) {
    if (text.empty()) return std::u16string();
    const int length = static_cast<int>(text.size());
    const int units = ::MultiByteToWideChar(kSysCpUtf8, 0, text.data(), length, nullptr, 0);
    if (units <= 0) return std::u16string();
    std::u16string wide(static_cast<size_t>(units), u'\0');
    ::MultiByteToWideChar(kSysCpUtf8, 0, text.data(), length, Wide(&wide[0]), units);
    return wide;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    const int bytes = ::WideCharToMultiByte(kSysCpUtf8, 0, Wide(text.data()), length, nullptr, 0,
                                            nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string narrow(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(kSysCpUtf8, 0, Wide(text.data()), length, &narrow[0], bytes, nullptr,
                          nullptr);
    return narrow;
}

}  // namespace win32
}  // namespace platform
