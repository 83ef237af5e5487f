// SPDX-License-Identifier: MIT
// The system calls of the host suite: loading a library as a host loads it,
// temporary files, and standard error sent into a file. One implementation
// per system (posix/HostSystem.cpp: dlopen; win32/HostSystem.cpp:
// LoadLibraryW), chosen by CMake, so the cases read the same on both.
#pragma once

#include <string>

namespace hosttest {

// The file-name suffix of a module of this system: ".so", or ".dll".
extern const char* const kModuleSuffix;

// Loads the library at `path` (UTF-8); null, with the loader's message in
// `failure`, when it cannot. Libraries stay loaded unless closed.
void* OpenLibrary(const std::string& path, std::string* failure);
// The export `name` of a loaded library; null when it has none.
void* FindExport(void* library, const char* name);
void CloseLibrary(void* library);

// A new empty file of its own in the temporary directory, named after `stem`.
std::string MakeTempFile(const char* stem);

// Sends standard error into the file at `path` until RestoreStderr, which
// takes what this returned.
int RedirectStderr(const std::string& path);
void RestoreStderr(int saved);

// Whether binutils' nm can list the library's dynamic symbols here (it
// cannot read a DLL's export table; the Windows build checks that with objdump).
bool NmListsTheExports();

// The permission bits of a file (0777) where files have them (POSIX); -1
// where they carry access lists instead (Windows) or cannot be read.
int FileModeBits(const std::string& path);

}  // namespace hosttest
