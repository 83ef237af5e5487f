// SPDX-License-Identifier: MIT
// The operating-system services zqmail needs, behind one header. Only
// SystemPosix.cpp sees POSIX (dlopen, termios, /proc); another platform
// provides its own source for the same declarations.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace zqmail {

// A failure of the environment (no library, no terminal, no temporary file).
class SystemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The directory that holds this program, without a trailing separator.
std::string ProgramDirectory();

// True when `path` names a file this process can read.
bool IsReadableFile(const std::string& path);
// True when `path` names a directory.
bool IsDirectory(const std::string& path);

// Sets or removes a variable of this process's environment; libraries loaded
// later read it.
void SetEnvironment(const char* name, const std::string& value);
void RemoveEnvironment(const char* name);
// Removes a variable that holds a secret, its value's bytes overwritten in
// place first. Where the variable came with the process (POSIX), those bytes
// are the ones the system shows as the process's environment
// (/proc/PID/environ), which then no longer holds the secret. Copies kept
// elsewhere, by the parent or shell that set it, are out of this process's reach.
void RemoveSecretFromEnvironment(const char* name);

// Opens `path` to append to it. A file made here is readable and writable by
// its owner only (POSIX; on Windows it takes its directory's permissions); an
// existing file keeps its own. Null when it cannot be opened.
std::FILE* OpenLogForAppending(const std::string& path);

// One loaded shared library, unloaded when the object goes.
class LoadedLibrary {
public:
    // Throws SystemError with the loader's message.
    explicit LoadedLibrary(const std::string& path);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // The address of an exported symbol; throws SystemError when absent.
    void* Symbol(const char* name) const;

    template <class Function>
    Function Export(const char* name) const {
        return reinterpret_cast<Function>(Symbol(name));
    }

    // The file the system loaded, as an absolute path where the system tells
    // it (dladdr, GetModuleFileNameW); empty when it cannot say.
    std::string Path() const;

private:
    void* Handle;
};

// What a tap passes on to the real standard error of each chunk (VerboseView).
class TapFilter {
public:
    virtual ~TapFilter() = default;
    virtual std::string Pass(const char* data, size_t size) = 0;
    virtual std::string Flush() = 0;
};

// Standard error (descriptor 2) redirected while the object lives: what the
// library writes there (its debug output) is collected or, with a `filter`,
// passed through it to the real standard error as it comes.
// Throws SystemError when the pipe cannot be made.
class StandardErrorTap {
public:
    // With a `filter`, nothing is collected: Finish returns empty text.
    explicit StandardErrorTap(TapFilter* filter = nullptr);
    ~StandardErrorTap();
    StandardErrorTap(const StandardErrorTap&) = delete;
    StandardErrorTap& operator=(const StandardErrorTap&) = delete;

    // Puts standard error back and returns everything collected; later
    // calls return the same text.
    std::string Finish();

private:
    struct State;
    std::unique_ptr<State> Tap;
};

// The C runtime's descriptor calls, alike on every platform (StandardErrorTap
// is built on them). Failures: false, or -1.
namespace descriptor {
bool MakePipe(int ends[2]);  // [0] the reading end, [1] the writing end; not inherited
int Duplicate(int fd);
bool Replace(int source, int target);        // target becomes a copy of source
long Read(int fd, void* data, size_t size);  // 0 at the end, -1 on an error
void WriteAll(int fd, const void* data, size_t size);
void Close(int fd);
// A new file of this process only, open for reading and writing, that
// leaves no name behind; not inherited.
int MakePrivateFile();
// Reads from `offset` of the file, leaving the descriptor's own position
// (which other descriptors of the file may share) to its writers.
long ReadAt(int fd, void* data, size_t size, long long offset);
}  // namespace descriptor

// True when standard input is a terminal.
bool StandardInputIsTerminal();

// Writes `prompt` to the controlling terminal and reads one line from it into
// `line` with echo turned off; the terminal's state is restored on every way
// out, including a signal. False when the input ended before any character
// (nothing was typed, not even an empty line). Throws SystemError when there
// is no terminal.
bool ReadSecretLine(const std::string& prompt, std::string& line);

// A secret line longer than this is cut off; the settings record holds 259 units.
constexpr size_t kSecretLineLimit = 1024;

// The first line of the file at `path` ("-": standard input), without its
// line end, at most `limit` bytes of it. Read with the system's own calls
// into a buffer that is wiped, so no stdio buffer keeps a copy of the
// secret. Throws SystemError when the file cannot be opened or read.
std::string ReadFirstLineOfFile(const std::string& path, size_t limit = kSecretLineLimit);

// Runs `command` through the system's shell (/bin/sh -c; cmd /c on Windows)
// with this process's standard input and error, and returns the first line
// of its output without its line end, at most `limit` bytes of it (the rest
// is read and dropped), as ReadFirstLineOfFile reads a file. Throws
// SystemError when the command cannot be started or ends with a status
// other than 0.
std::string FirstLineOfCommandOutput(const std::string& command, size_t limit);

// Keeps the process's memory, which holds the password, out of core dumps
// (and from debuggers of the same user), where the platform has such a switch.
void DisableCoreDumps();

// `bytes` of text in `charset` (an iconv name; on Windows a code page as
// CP1252, windows-1252, ISO-8859-1 or UTF-8) as UTF-16. Throws SystemError
// for a character set the system does not know or bytes outside it.
std::u16string ConvertToUtf16(const std::string& bytes, const std::string& charset);

// A file of this process only, for the library's log: the logger opens
// Path() for each line, the tool reads what was written. No name of it is
// left behind.
class PrivateFile {
public:
    PrivateFile();  // throws SystemError
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    const std::string& Path() const { return Name; }
    std::string ReadAll() const;

private:
    int Descriptor = -1;
    std::string Name;
};

}  // namespace zqmail

namespace zqmail {

// Overwrites `size` bytes at `data` in a way the compiler keeps.
void WipeBytes(void* data, size_t size);

}  // namespace zqmail
