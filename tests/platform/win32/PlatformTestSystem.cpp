// SPDX-License-Identifier: MIT
#include "platform/win32/Win32.h"
// Win32.h first: it takes the system's macros away before Platform.h.
#include <cstring>

#include "platform/PlatformTestSystem.h"

namespace platformtest {

bool SocketIsInheritable(platform::SOCKET s) {
    DWORD flags = 0;
    if (!::GetHandleInformation(reinterpret_cast<::HANDLE>(s), &flags)) return true;
    return (flags & HANDLE_FLAG_INHERIT) != 0;
}

bool SocketIsNonBlocking(platform::SOCKET, bool* known) {
    *known = false;
    return false;
}

void RestoreDefaultBrokenPipeAction() {}

bool SocketsStartedForTheProgram() { return true; }

bool RenameOver(const std::string& from, const std::string& to) {
    return ::MoveFileExW(platform::win32::Wide(platform::win32::Utf8ToUtf16(from).c_str()),
                         platform::win32::Wide(platform::win32::Utf8ToUtf16(to).c_str()),
                         MOVEFILE_REPLACE_EXISTING) != 0;
}

bool HasNamedPipeFiles() { return false; }

bool MakeFifo(const std::string&) { return false; }

bool RegistryIsAFile() { return false; }
bool ConvertsInTheSystem() { return true; }
bool ProfileFilesReadByTheLayer() { return false; }
bool DotDotNeedsTheDirectory() { return false; }
bool SocketErrorIsKeptApart() { return false; }

bool ServiceAliasesAreFound() {
    // Wine's own ntdll exports its version; Windows' does not.
    const ::HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

namespace {

struct KnownCodePage {
    const char* name;
    uint32_t number;
};

// The code pages the cases name, by Windows' numbers for them.
constexpr KnownCodePage kCodePages[] = {
    {"CP1252", 1252}, {"CP1251", 1251},       {"CP437", 437},   {"CP936", 936}, {"KOI8-R", 20866},
    {"UTF-8", 65001}, {"ISO-2022-JP", 50220}, {"UTF-7", 65000}, {"IBM037", 37},
};

}  // namespace

AnsiCodePageAs::AnsiCodePageAs(const char* name) {
    if (std::strcmp(name, "UTF-16LE") == 0) {
        why_ =
            "Windows' WideCharToMultiByte has no UTF-16 code page (1200 is for managed code only)";
        return;
    }
    for (const KnownCodePage& known : kCodePages) {
        if (std::strcmp(known.name, name) == 0) {
            codePage_ = known.number;
            if (!::IsValidCodePage(known.number)) {
                why_ = "the system has no converter for code page " + std::to_string(known.number) +
                       " (" + name + ")";
            }
            return;
        }
    }
    why_ = std::string("no Windows code page for ") + name;
}

}  // namespace platformtest
