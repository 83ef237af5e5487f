// SPDX-License-Identifier: MIT
// What the platform layer's tests need of the system under them beyond the
// shared fixtures (support/TestSystem.h): one implementation per system
// (posix/PlatformTestSystem.cpp, win32/PlatformTestSystem.cpp), chosen by
// CMake, so the cases read the same on both. A case that needs what a system
// lacks asks here and skips with its reason.
//
// No system header here, so the cases include this beside Platform.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "support/ScopedEnv.h"
#include "support/TestSystem.h"

namespace platformtest {

// Whether a process started now would inherit the socket (no FD_CLOEXEC;
// HANDLE_FLAG_INHERIT on Windows).
bool SocketIsInheritable(platform::SOCKET s);

// Whether the socket is in non-blocking mode; `*known` is false where the
// system cannot tell (Windows keeps the mode to itself).
bool SocketIsNonBlocking(platform::SOCKET s, bool* known);

// One read at the peer's side of a connection: the bytes read, 0 only at
// the end of the stream (a FIN), -1 on any failure, a reset too (unlike
// zqtest::sys::Receive, which counts a reset as the end).
long ReceiveExactly(zqtest::sys::Socket peer, char* data, size_t length);

// SIGPIPE back at its default action, which ends the process on a write to a
// closed connection; nothing to do where there is no such signal.
void RestoreDefaultBrokenPipeAction();

// Whether Windows Sockets is started once for the whole test program (as the
// shared fixtures and this folder's Windows half do), so that no case can
// count start-ups and clean-ups from none.
bool SocketsStartedForTheProgram();

// Replaces the file `to` with `from` in one step (rename over an existing file).
bool RenameOver(const std::string& from, const std::string& to);

// Whether named pipes live in the file system (not on Windows), and one made
// at `path`.
bool HasNamedPipeFiles();
bool MakeFifo(const std::string& path);

// Whether the registry is the INI-style file ZQ_REGISTRY_FILE names (the
// POSIX layer's); false where it is the system's own.
bool RegistryIsAFile();

// The keys and values of the registry file at `path` (the POSIX layer's
// format: a section per key under HKEY_LOCAL_MACHINE, text values, quoted
// text, hex: bytes) where the layer reads them while the object lives. POSIX:
// ZQ_REGISTRY_FILE names the file. Windows: the keys are written to the
// system's registry (text as REG_SZ, hex: as REG_BINARY; a malformed hex:
// value cannot be stored there and is left out), and what was made is
// removed again at the end.
class ScopedRegistry {
public:
    explicit ScopedRegistry(const std::string& path);
    ~ScopedRegistry();
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

private:
    std::optional<zqtest::ScopedEnv> file_;
    // Windows: the values written (key path, value name) and the keys made.
    std::vector<std::pair<std::u16string, std::u16string>> values_;
    std::vector<std::u16string> madeKeys_;
};

// Whether the conversions are the system's own (Windows) rather than the
// layer's over iconv: then a row may differ as its reason says.
bool ConvertsInTheSystem();

// Whether the profile files are read by the layer's own reader (POSIX), with
// its rules for NUL bytes, faulty text and its 16 MiB bound; false where
// GetPrivateProfileStringW is the system's, which guesses the encoding of a
// file without a mark and reads every byte.
bool ProfileFilesReadByTheLayer();

// Whether a ".." in a probed path needs the directory before it to exist, as
// the file system resolves it (POSIX); Windows takes it away from the text.
bool DotDotNeedsTheDirectory();

// Whether the socket calls' last error is a value of its own (POSIX); on
// Windows it is the thread's one last error, which other system calls (such
// as starting and joining a thread) may overwrite.
bool SocketErrorIsKeptApart();

// Whether the services database is searched by alias names too ("mail" for
// smtp); Wine's getservbyname matches the first name only.
bool ServiceAliasesAreFound();

// The code page a conversion case passes for the ANSI code page `name`
// ("CP1252", "UTF-8", "KOI8-R" ...). POSIX: CP_ACP, with ZQ_ANSI_CODEPAGE set
// to `name` while the object lives. Windows, whose ANSI code page is the
// system's and no variable changes it: the number Windows gives that code
// page. Unusable when its converters have none (then Why() says why).
class AnsiCodePageAs {
public:
    explicit AnsiCodePageAs(const char* name);

    bool Usable() const { return why_.empty(); }
    uint32_t CodePage() const { return codePage_; }
    const std::string& Why() const { return why_; }

private:
    std::optional<zqtest::ScopedEnv> pinned_;
    uint32_t codePage_ = 0;
    std::string why_;
};

}  // namespace platformtest
