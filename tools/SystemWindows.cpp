// SPDX-License-Identifier: MIT
// Windows implementation of System.h: LoadLibraryW, the console and the
// temporary directory.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "System.h"

namespace zqmail {

namespace {

// The first call measures and the second converts. Passing the length keeps a terminator out of
// the count, and empty text returns early because the API rejects a length of zero. With no flags
// set, malformed UTF-8 does not make the conversion fail.
std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int units =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                              units);
    }
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                            nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0],
                              bytes, nullptr, nullptr);
    }
    return narrow;
}

// Paths are joined with '/' elsewhere; the loader wants '\' and no doubled
// separator inside the path.
std::wstring SystemPath(const std::string& path) {
    std::wstring wide = Wide(path);
    std::wstring out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        const wchar_t c = wide[i] == L'/' ? L'\\' : wide[i];
        // "C:/a//b" becomes "C:\a\b". The first two characters are exempt, so the leading pair of
        // a network path such as "//server/share" is kept.
        if (c == L'\\' && i > 1 && !out.empty() && out.back() == L'\\') continue;
        out.push_back(c);
    }
    return out;
}

// The error code belongs to the thread and is replaced by later API calls, so this has to be
// called directly after the failure.
std::string LastErrorText() { return "error " + std::to_string(::GetLastError()); }

}  // namespace

std::string ProgramDirectory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) throw SystemError("cannot find this program: " + LastErrorText());
        // A path that does not fit is cut and the buffer size is returned, so a length equal to
        // the size means another round, with 520 units after the first 260.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    // Both separators are looked for, and the result has none at its end: "C:\tools\mail.exe"
    // gives "C:\tools".
    return Narrow(path.substr(0, path.find_last_of(L"\\/")));
}

bool IsReadableFile(const std::string& path) {
    const std::wstring wide = SystemPath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    // Attributes do not show whether access is granted, so the file is opened as a test. Sharing
    // for writing lets this succeed while another program has the file open to write.
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

bool IsDirectory(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void SetEnvironment(const char* name, const std::string& value) {
    // The C runtime's copy, which the library's getenv reads, and the process's.
    if (::_putenv_s(name, value.c_str()) != 0) {
        throw SystemError(std::string("cannot set ") + name);
    }
}

// An empty value is how _putenv_s deletes a variable, so SetEnvironment with an empty string
// removes it as well.
void RemoveEnvironment(const char* name) { ::_putenv_s(name, ""); }

void RemoveSecretFromEnvironment(const char* name) {
    // The C runtime's copy, which getenv returns; removing the variable then
    // also takes it out of the process's environment block.
    if (char* value = std::getenv(name)) {
        ::SecureZeroMemory(value, std::strlen(value));
    }
    // Comes after the overwriting, because the pointer from getenv is no longer valid once the
    // variable is removed.
    RemoveEnvironment(name);
}

std::FILE* OpenLogForAppending(const std::string& path) { return std::fopen(path.c_str(), "ab"); }

// With this flag the loader looks for the library's own dependencies in the library's directory
// instead of the program's. It needs a full path with backslashes, which is why the path goes
// through SystemPath.
LoadedLibrary::LoadedLibrary(const std::string& path)
    : Handle(::LoadLibraryExW(SystemPath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
    if (Handle == nullptr) throw SystemError("cannot load the library: " + LastErrorText());
}

// Function addresses from Symbol are unusable after this, so the object has to outlive every call
// into the library.
LoadedLibrary::~LoadedLibrary() { ::FreeLibrary(static_cast<HMODULE>(Handle)); }

void* LoadedLibrary::Symbol(const char* name) const {
    void* address = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(Handle), name));
    if (address == nullptr) throw SystemError(std::string("the library has no export ") + name);
    return address;
}

// The module handle is enough to ask for the file name, so no export is needed. A failure gives an
// empty string instead of an exception.
std::string LoadedLibrary::Path() const {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(static_cast<HMODULE>(Handle), &path[0],
                                                  static_cast<DWORD>(path.size()));
        if (length == 0) return "";
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

namespace descriptor {

// Binary mode keeps line breaks and Ctrl+Z bytes unchanged. Child processes do not inherit either
// end.
bool MakePipe(int ends[2]) { return ::_pipe(ends, 65536, _O_BINARY | _O_NOINHERIT) == 0; }

int Duplicate(int fd) { return ::_dup(fd); }

// _dup2 returns 0 on success, unlike POSIX dup2, which returns the new descriptor.
bool Replace(int source, int target) { return ::_dup2(source, target) == 0; }

long Read(int fd, void* data, size_t size) {
    // _read takes an unsigned count and returns an int, so a size_t cannot be passed straight
    // through. A larger request yields at most 65536 bytes, and the caller has to ask again for
    // the rest.
    const unsigned count = size > 65536 ? 65536u : static_cast<unsigned>(size);
    return ::_read(fd, data, count);
}

void WriteAll(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // 150000 bytes are offered as 65536, 65536 and 18928 if each write takes all it is given.
        // A failed write abandons the rest without telling the caller.
        const unsigned count = size > 65536 ? 65536u : static_cast<unsigned>(size);
        const int wrote = ::_write(fd, at, count);
        if (wrote <= 0) return;
        at += wrote;
        size -= static_cast<size_t>(wrote);
    }
}

void Close(int fd) { ::_close(fd); }

// A file in the temporary directory, removed when its last descriptor closes.
int MakePrivateFile() {
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, directory);
    wchar_t name[MAX_PATH + 1];
    // A length above MAX_PATH is the size the buffer would have needed, not a path that was
    // stored. With 0 as its number GetTempFileNameW picks an unused name and creates the empty
    // file at once, which reserves it.
    if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(directory, L"zqe", 0, name) == 0) {
        return -1;
    }
    const int fd = ::_wopen(name, _O_RDWR | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY);
    // _O_TEMPORARY takes effect only once the file is open, so after a failed open the file
    // created above has to be deleted by hand.
    if (fd < 0) ::DeleteFileW(name);
    return fd;
}

long ReadAt(int fd, void* data, size_t size, long long offset) {
    // This moves the position of the descriptor, so a later read or write through it, or through a
    // duplicate, continues from behind the bytes read here. Read's limit of 65536 bytes applies
    // too.
    if (::_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
    return Read(fd, data, size);
}

}  // namespace descriptor

bool StandardInputIsTerminal() {
    DWORD mode = 0;
    // The call succeeds only for a console handle, so a redirected file or pipe gives false.
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

namespace {

// The console input to restore if Ctrl+C or a close ends the program during
// the prompt.
HANDLE g_quietConsole = INVALID_HANDLE_VALUE;
// The mode to put back; it means something only while g_quietConsole holds a real handle.
DWORD g_savedMode = 0;

// Windows runs this on a thread of its own, beside the one waiting in the prompt.
BOOL WINAPI RestoreConsole(DWORD) {
    if (g_quietConsole != INVALID_HANDLE_VALUE) ::SetConsoleMode(g_quietConsole, g_savedMode);
    return FALSE;  // the default handling ends the program
}

// The console's input and output, opened for the prompt and closed with the object.
class Console {
public:
    // These names reach the console even when the standard handles are redirected. The input is
    // opened for writing too because changing its mode requires that right.
    Console()
        : Input(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr)),
          Output(::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr)) {
        // Either handle may have opened before the other failed. A constructor that throws gets no
        // destructor call, so Close has to run here.
        if (Input == INVALID_HANDLE_VALUE || Output == INVALID_HANDLE_VALUE) {
            Close();
            throw SystemError("no terminal to ask for the password on");
        }
    }
    ~Console() { Close(); }
    // A copy would close the same two handles a second time.
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void Write(const std::string& text) const {
        const std::wstring wide = Wide(text);
        DWORD written = 0;
        ::WriteConsoleW(Output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    }

    // EchoOff and ReadSecretLine use the handles directly, but they remain owned by this object
    // and must not be closed elsewhere.
    HANDLE Input;
    HANDLE Output;

private:
    void Close() {
        if (Input != INVALID_HANDLE_VALUE) ::CloseHandle(Input);
        if (Output != INVALID_HANDLE_VALUE) ::CloseHandle(Output);
    }
};

// Echo off for the object's life; the saved mode comes back in the
// destructor, or in the control handler if the program is ended first.
class EchoOff {
public:
    explicit EchoOff(const Console& console) : Terminal(console) {
        if (!::GetConsoleMode(Terminal.Input, &g_savedMode)) {
            throw SystemError("no terminal to ask for the password on");
        }
        // Published only after the mode has been saved and before echo goes off, so RestoreConsole
        // never applies an unset mode. Line input is switched on so that Backspace is handled by
        // the console.
        g_quietConsole = Terminal.Input;
        ::SetConsoleCtrlHandler(RestoreConsole, TRUE);
        ::SetConsoleMode(Terminal.Input, (g_savedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                             ENABLE_LINE_INPUT);
    }
    ~EchoOff() {
        ::SetConsoleMode(Terminal.Input, g_savedMode);
        // Cleared after the mode is back: a Ctrl+C in between restores the same mode twice, which
        // changes nothing.
        g_quietConsole = INVALID_HANDLE_VALUE;
        ::SetConsoleCtrlHandler(RestoreConsole, FALSE);
        // The Enter that ended the input was not echoed, so the cursor is still on the prompt's
        // line.
        Terminal.Write("\r\n");
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    // Only a reference, so the console has to outlive this object.
    const Console& Terminal;
};

constexpr size_t kMaxSecretLine = kSecretLineLimit;

}  // namespace

bool ReadSecretLine(const std::string& prompt, std::string& line) {
    // Declared first and so destroyed last: `quiet` needs both handles open to restore the mode
    // and end the line.
    Console console;
    console.Write(prompt);
    EchoOff quiet(console);
    std::wstring wide;
    bool typed = false;
    wchar_t c = 0;
    DWORD got = 0;
    // One unit is taken at a time. Enter arrives as "\r\n", of which the first is skipped and the
    // second ends the loop.
    while (::ReadConsoleW(console.Input, &c, 1, &got, nullptr) && got == 1) {
        typed = true;
        if (c == L'\n') break;
        // The limit counts UTF-16 units, so the UTF-8 result can be longer, up to three bytes for
        // each unit. Units past the limit are read but not kept.
        if (c != L'\r' && wide.size() < kMaxSecretLine) wide.push_back(c);
    }
    c = 0;
    line = Narrow(wide);
    ::SecureZeroMemory(&wide[0], wide.size() * sizeof(wchar_t));
    // True even for a bare Enter, which lets the caller tell an empty line from input that ended
    // at once.
    return typed;
}

std::string ReadFirstLineOfFile(const std::string& path, size_t limit) {
    const bool fromStdin = path == "-";
    HANDLE file = fromStdin ? ::GetStdHandle(STD_INPUT_HANDLE)
                            : ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // GetStdHandle gives null when the process has no standard input, while a failed CreateFileW
    // gives INVALID_HANDLE_VALUE, so both are tested.
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        throw SystemError("cannot open it: " + LastErrorText());
    }
    std::string line;
    // Room for the longest line kept, so the string never moves (and leaves
    // a copy behind).
    line.reserve(limit);
    char chunk[256];
    bool ended = false;
    bool failed = false;
    // Stops with the chunk that contains the line end; bytes behind it in that chunk are consumed
    // and dropped, which matters when standard input is read again later.
    while (!ended) {
        DWORD got = 0;
        if (!::ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            // A pipe whose writer has gone ends the input; it is no failure.
            failed = ::GetLastError() != ERROR_BROKEN_PIPE;
            break;
        }
        // A successful read of zero bytes is the end of the file, so a last line without a line
        // break is still returned.
        if (got == 0) break;
        for (DWORD i = 0; i < got && !ended; ++i) {
            ended = chunk[i] == '\n' || chunk[i] == '\r';
            if (!ended && line.size() < limit) line.push_back(chunk[i]);
        }
    }
    // Taken now because closing the handle may replace the thread's error code. The text is used
    // only if `failed` is set.
    const std::string error = LastErrorText();
    ::SecureZeroMemory(chunk, sizeof chunk);
    // The standard input handle belongs to the process and stays open.
    if (!fromStdin) ::CloseHandle(file);
    if (failed) {
        ::SecureZeroMemory(&line[0], line.size());
        throw SystemError("cannot read it: " + error);
    }
    return line;
}

std::string FirstLineOfCommandOutput(const std::string& command, size_t limit) {
    // The command runs through cmd. Binary mode leaves its bytes untranslated, so the loop below
    // has to recognise "\r" itself.
    std::FILE* pipe = ::_wpopen(Wide(command).c_str(), L"rb");
    if (pipe == nullptr) throw SystemError("cannot start cmd: " + std::to_string(errno));
    // Unbuffered: no stdio buffer keeps a copy of the secret.
    std::setvbuf(pipe, nullptr, _IONBF, 0);
    std::string line;
    line.reserve(limit);
    char chunk[256];
    bool ended = false;
    size_t got = 0;
    // Read to the end, so that the command never waits on a full pipe.
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        // After the line end the remaining chunks are still read but no longer examined, and text
        // over the limit is dropped.
        for (size_t i = 0; i < got && !ended; ++i) {
            ended = chunk[i] == '\n' || chunk[i] == '\r';
            if (!ended && line.size() < limit) line.push_back(chunk[i]);
        }
    }
    ::SecureZeroMemory(chunk, sizeof chunk);
    // Has to be asked before _pclose, which ends the life of the stream.
    const bool failed = std::ferror(pipe) != 0;
    // Waits for the command to finish and returns its status, or -1 if that fails, which the next
    // test rejects as well.
    const int status = ::_pclose(pipe);
    // Output of a command that failed is not used, even when it held a complete first line.
    if (failed || status != 0) {
        ::SecureZeroMemory(&line[0], line.size());
        if (failed) throw SystemError("cannot read its output");
        throw SystemError("it ended with status " + std::to_string(status));
    }
    return line;
}

// Windows writes no core file of a console program; nothing to switch off.
void DisableCoreDumps() {}

// A file in the temporary directory that only this program names; it is
// removed when the object goes. (Windows keeps no name for an open file that
// the logger could open again, as /proc does.)
PrivateFile::PrivateFile() {
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, directory);
    wchar_t name[MAX_PATH + 1];
    if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(directory, L"zqm", 0, name) == 0) {
        throw SystemError("cannot make a temporary file: " + LastErrorText());
    }
    // Only the name is kept. GetTempFileNameW has already closed the file it created, so the
    // logger can open it by name.
    Name = Narrow(name);
}

// Deletion fails while someone holds the file open without sharing deletion, so a logger using it
// has to close it first. The result is ignored.
PrivateFile::~PrivateFile() { ::DeleteFileW(Wide(Name).c_str()); }

std::string PrivateFile::ReadAll() const {
    std::string text;
    // All three sharing modes are granted because the logger may still have the file open for
    // writing; without them the open would fail. A file that cannot be opened reads as empty text.
    HANDLE file = ::CreateFileW(Wide(Name).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char chunk[8192];
    DWORD got = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    ::CloseHandle(file);
    return text;
}

}  // namespace zqmail

namespace zqmail {

// SecureZeroMemory is not removed by the optimiser, as a memset before the end of a buffer's life
// can be. A null pointer or zero size does nothing.
void WipeBytes(void* data, size_t size) {
    if (data != nullptr && size > 0) ::SecureZeroMemory(data, size);
}

namespace {

// The Windows code page of a character set's name: "CP1252", "windows-1252",
// "ISO-8859-1" and the like, "UTF-8"; 0 when the name is none of those.
UINT CodePageOf(std::string name) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 may have.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "utf-8" || name == "utf8") return CP_UTF8;
    const char* const prefixes[] = {"cp", "windows-", "iso-8859-"};
    for (const char* prefix : prefixes) {
        const size_t length = std::strlen(prefix);
        // A bare prefix such as "cp" does not count as a match and ends in the final return of 0.
        if (name.compare(0, length, prefix) != 0 || name.size() == length) continue;
        const std::string number = name.substr(length);
        // Anything but digits after the prefix makes the name unknown: "cp1252x" gives 0.
        if (number.find_first_not_of("0123456789") != std::string::npos) return 0;
        // "CP1252" and "windows-1252" both give 1252, while "ISO-8859-15" gives 28590 + 15 =
        // 28605.
        const unsigned long value = std::strtoul(number.c_str(), nullptr, 10);
        // ISO-8859-N is code page 28590 + N.
        return static_cast<UINT>(prefix[0] == 'i' ? 28590 + value : value);
    }
    return 0;
}

}  // namespace

std::u16string ConvertToUtf16(const std::string& bytes, const std::string& charset) {
    const UINT codePage = CodePageOf(charset);
    // A number can be well formed and still name a code page that this system does not have.
    if (codePage == 0 || !IsValidCodePage(codePage)) {
        throw SystemError("the character set \"" + charset + "\" is not known here");
    }
    // The conversion call rejects a length of zero, which would otherwise be reported as a body in
    // the wrong character set.
    if (bytes.empty()) return std::u16string();
    const int size = static_cast<int>(bytes.size());
    // The flag makes a malformed sequence fail the whole call. As this happens while measuring,
    // nothing has been allocated yet, and no position is known for the message.
    const int units =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (units <= 0) throw SystemError("the body is not " + charset);
    // Sized in UTF-16 units without a terminator. wchar_t has 16 bits on Windows, so the buffer
    // can be filled through the cast below.
    std::u16string wide(static_cast<size_t>(units), u'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size,
                        reinterpret_cast<wchar_t*>(&wide[0]), units);
    return wide;
}

}  // namespace zqmail
