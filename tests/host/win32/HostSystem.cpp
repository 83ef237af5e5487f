// SPDX-License-Identifier: MIT
#include "host/HostSystem.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace hosttest {
namespace {

// Does library loading, temporary files and stderr redirection through Win32 and the C runtime.
// Paths arrive as UTF-8 and pass through WideText before a wide call opens them; empty or
// unconvertible text becomes an empty string. A handle from OpenLibrary ends in CloseLibrary, and
// the descriptor from RedirectStderr ends in RestoreStderr.
std::wstring WideText(const std::string& utf8) {
    // The explicit length leaves out the terminator, so the two UTF-8 bytes of "é" count as one
    // unit.
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0],
                            units);
    }
    return wide;
}

std::string TempDirectory() {
    char buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof buffer, buffer);
    // When the buffer is too small the call returns the size it needs, so a length beyond the
    // buffer also falls back to the current directory.
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string(".\\");
}

}  // namespace

const char* const kModuleSuffix = ".dll";

void* OpenLibrary(const std::string& path, std::string* failure) {
    const HMODULE library = LoadLibraryW(WideText(path).c_str());
    if (library == nullptr) {
        *failure = "LoadLibraryW failed with error " + std::to_string(GetLastError());
    }
    return reinterpret_cast<void*>(library);
}

void* FindExport(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string MakeTempFile(const char* stem) {
    std::random_device seed;
    std::mt19937 random(seed());
    // Any failed creation, not just a name collision, uses up an attempt and draws a new random
    // number.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = TempDirectory() + stem + "_" +
                                 std::to_string(GetCurrentProcessId()) + "_" +
                                 std::to_string(random());
        // CREATE_NEW: a file that exists already is not taken over.
        const HANDLE file = CreateFileW(WideText(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return path;
        }
    }
    throw std::runtime_error("no temporary file could be made");
}

int RedirectStderr(const std::string& path) {
    std::fflush(stderr);
    const int saved = _dup(_fileno(stderr));
    // Binary mode keeps "\n" as one byte instead of "\r\n".
    const int fd = _wopen(WideText(path).c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
    _dup2(fd, _fileno(stderr));
    _close(fd);
    return saved;
}

void RestoreStderr(int saved) {
    // Text still buffered must reach the redirected file before the descriptor switches back.
    std::fflush(stderr);
    _dup2(saved, _fileno(stderr));
    _close(saved);
}

bool NmListsTheExports() { return false; }

// The POSIX version returns -1 too, when stat fails.
int FileModeBits(const std::string&) { return -1; }

}  // namespace hosttest
