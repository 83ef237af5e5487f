// SPDX-License-Identifier: MIT
// POSIX implementation of System.h: dlopen, termios and /proc.
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "System.h"

namespace zqmail {

namespace {

// Reads errno at the moment of the call, so it has to run before another system call can overwrite
// the value.
std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

// The kernel's link to the running executable supplies the path, so neither the working directory
// nor argv[0] matters.
std::string ProgramDirectory() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", &path[0], path.size());
        if (length < 0) throw SystemError("cannot find this program: " + ErrnoText());
        // readlink adds no terminator and cuts a long path without an error. A result that fills
        // the buffer may therefore be incomplete: 256 bytes in a buffer of 256 means another round
        // with 512.
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            break;
        }
        path.resize(path.size() * 2);
    }
    // "/usr/bin/tool" becomes "/usr/bin", with no slash at the end; a program directly under the
    // root gives an empty string.
    return path.substr(0, path.rfind('/'));
}

// stat follows symbolic links, so a link to a regular file counts, while directories, devices and
// FIFOs do not. The answer holds only for the moment of the call.
bool IsReadableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void SetEnvironment(const char* name, const std::string& value) {
    if (::setenv(name, value.c_str(), 1) != 0) {
        throw SystemError(std::string("cannot set ") + name + ": " + ErrnoText());
    }
}

void RemoveEnvironment(const char* name) { ::unsetenv(name); }

// getenv points into the environment itself, so the value is overwritten where it lies. This has
// to precede unsetenv, which drops the entry but does not clear its bytes.
void RemoveSecretFromEnvironment(const char* name) {
    if (char* value = std::getenv(name)) {
        ::explicit_bzero(value, std::strlen(value));
    }
    ::unsetenv(name);
}

// Failure is reported as a null pointer, not an exception. O_APPEND makes every write land at the
// current end of the file, even when another process writes to it too.
std::FILE* OpenLogForAppending(const std::string& path) {
    // The mode applies to a file made here only; the umask can narrow it further.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0) return nullptr;
    std::FILE* file = ::fdopen(descriptor, "ab");
    // fdopen takes over the descriptor only when it succeeds; otherwise it would stay open with no
    // owner.
    if (file == nullptr) ::close(descriptor);
    return file;
}

// RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps the
// library's symbols from serving libraries loaded later. When this throws, the destructor does not
// run, so dlclose is not given a null handle.
LoadedLibrary::LoadedLibrary(const std::string& path)
    : Handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (Handle == nullptr)
        throw SystemError(std::string("cannot load the library: ") + ::dlerror());
}

// Addresses obtained through Symbol must not be used once the object is gone.
LoadedLibrary::~LoadedLibrary() { ::dlclose(Handle); }

void* LoadedLibrary::Symbol(const char* name) const {
    void* address = ::dlsym(Handle, name);
    if (address == nullptr) throw SystemError(std::string("the library has no export ") + name);
    return address;
}

// Asks the loader which file holds the address of EmailInit, which gives the real location even if
// the library was found by a search. Symbol throws when that export is missing; an empty string
// means the loader could not name a file.
std::string LoadedLibrary::Path() const {
    Dl_info info{};
    if (::dladdr(Symbol("EmailInit"), &info) == 0 || info.dli_fname == nullptr) return "";
    // With a null buffer realpath allocates the result with malloc, hence the free below. If it
    // fails, the loader's own name for the file is returned.
    char* absolute = ::realpath(info.dli_fname, nullptr);
    if (absolute == nullptr) return info.dli_fname;
    std::string path = absolute;
    std::free(absolute);
    return path;
}

namespace descriptor {

bool MakePipe(int ends[2]) { return ::pipe2(ends, O_CLOEXEC) == 0; }

// A plain dup would clear the close-on-exec flag on the copy; this command sets it. The copy gets
// the lowest free number.
int Duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// `target` is closed first if it was open. The new descriptor does not carry close-on-exec, so it
// survives into a program started afterwards, unless both numbers are equal, when nothing changes.
bool Replace(int source, int target) {
    while (::dup2(source, target) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Returns 0 at the end of input and -1 on an error, with errno set. Fewer bytes than `size` is a
// normal result, so callers that need more have to loop.
long Read(int fd, void* data, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

void WriteAll(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(fd, at, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        // A write may take only part of the data: if 4 of 10 bytes went out, the next round starts
        // at the fifth with 6 left. An error other than EINTR drops the rest without telling the
        // caller.
        at += wrote;
        size -= static_cast<size_t>(wrote);
    }
}

void Close(int fd) { ::close(fd); }

int MakePrivateFile() { return ::memfd_create("zqmail-stderr", MFD_CLOEXEC); }

// pread leaves the descriptor's own position alone, so whoever writes through the same descriptor
// is not disturbed.
long ReadAt(int fd, void* data, size_t size, long long offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

}  // namespace descriptor

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

namespace {

// The terminal to restore if a signal ends the program during the prompt.
struct termios g_savedTerminal;
// The descriptor whose echo is off, or -1 when there is no prompt. g_savedTerminal may be used by
// the handler only while this is not negative.
volatile sig_atomic_t g_quietTerminal = -1;

// After restoring the terminal the signal is raised again with its default action, so the parent
// process sees a death by that signal and not an ordinary exit.
extern "C" void RestoreTerminalAndDie(int number) {
    if (g_quietTerminal >= 0) ::tcsetattr(g_quietTerminal, TCSAFLUSH, &g_savedTerminal);
    std::signal(number, SIG_DFL);
    std::raise(number);
}

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The controlling terminal, opened for the prompt and closed with the object.
class TerminalDescriptor {
public:
    // /dev/tty reaches the user even when standard input and output are redirected. Opening it
    // fails in a process without a controlling terminal, such as a background service.
    TerminalDescriptor() : Fd(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {
        if (Fd < 0) throw SystemError("no terminal to ask for the password on");
    }
    ~TerminalDescriptor() { ::close(Fd); }
    TerminalDescriptor(const TerminalDescriptor&) = delete;
    TerminalDescriptor& operator=(const TerminalDescriptor&) = delete;

    int Get() const { return Fd; }

    void Write(const std::string& text) const {
        ssize_t ignored = ::write(Fd, text.data(), text.size());
        (void)ignored;
    }

private:
    int Fd;
};

// Echo off for the object's life; the saved state comes back in the
// destructor, or in the signal handler if a signal ends the program first.
class EchoOff {
public:
    // The order matters: the state is saved, then the descriptor is published, then the handlers
    // are installed, and echo goes off last. A signal at any point after that finds valid data to
    // restore.
    explicit EchoOff(const TerminalDescriptor& terminal) : Terminal(terminal) {
        if (::tcgetattr(Terminal.Get(), &g_savedTerminal) != 0) {
            throw SystemError("no terminal to ask for the password on");
        }
        struct termios quiet = g_savedTerminal;
        // Line editing stays on, so Backspace still works. ECHONL is cleared as well because it
        // would echo the line break even without ECHO.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        g_quietTerminal = Terminal.Get();
        for (int number : kCaughtSignals) std::signal(number, RestoreTerminalAndDie);
        ::tcsetattr(Terminal.Get(), TCSAFLUSH, &quiet);
    }
    // The terminal is restored before g_quietTerminal is reset, so a signal in between merely
    // restores it twice. TCSAFLUSH also discards typed input that was not read.
    ~EchoOff() {
        ::tcsetattr(Terminal.Get(), TCSAFLUSH, &g_savedTerminal);
        g_quietTerminal = -1;
        for (int number : kCaughtSignals) std::signal(number, SIG_DFL);
        // The typed line ended without an echoed line break.
        Terminal.Write("\n");
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    const TerminalDescriptor& Terminal;
};

constexpr size_t kMaxSecretLine = kSecretLineLimit;

// The first line read from `fd`, at most `limit` bytes of it; with `drain`
// the rest is read too (and dropped), so that a writer never blocks. Sets
// `readError` (errno) when a read fails.
std::string ReadLineFrom(int fd, size_t limit, bool drain, int& readError) {
    std::string line;
    // Room for the longest line kept, so the string never moves (and leaves
    // a copy behind).
    line.reserve(limit);
    char chunk[256];
    bool ended = false;
    readError = 0;
    // Without `drain` the loop stops after the chunk that holds the line end. Up to 255 bytes
    // behind it have then been taken from `fd` and are lost to a later reader.
    while (!ended || drain) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The part read so far is still returned, so the caller has to wipe it before
            // reporting the error.
            if (got < 0) readError = errno;
            break;
        }
        for (ssize_t i = 0; i < got && !ended; ++i) {
            ended = chunk[i] == '\n' || chunk[i] == '\r';
            // Bytes past the limit are dropped without an error: with a limit of 4, "secret\r\n"
            // yields "secr".
            if (!ended && line.size() < limit) line.push_back(chunk[i]);
        }
    }
    WipeBytes(chunk, sizeof chunk);
    return line;
}

}  // namespace

bool ReadSecretLine(const std::string& prompt, std::string& line) {
    // Declared before `quiet` so that it is destroyed after it: the echo is restored through this
    // descriptor while it is still open.
    TerminalDescriptor terminal;
    // Echo goes off before the prompt shows, so no typed character is ever echoed.
    EchoOff quiet(terminal);
    terminal.Write(prompt);
    line.clear();
    line.reserve(kMaxSecretLine);
    bool typed = false;
    char c = 0;
    ssize_t got = 0;
    while ((got = ::read(terminal.Get(), &c, 1)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A bare Enter counts as typed and gives an empty line with true; only an end of input or
        // an error before the first byte gives false.
        typed = true;
        if (c == '\n') break;
        if (line.size() < kMaxSecretLine) line.push_back(c);
    }
    c = 0;
    return typed;
}

std::string ReadFirstLineOfFile(const std::string& path, size_t limit) {
    const bool fromStdin = path == "-";
    const int fd = fromStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw SystemError("cannot open it: " + ErrnoText());
    int readError = 0;
    std::string line = ReadLineFrom(fd, limit, false, readError);
    if (!fromStdin) ::close(fd);
    if (readError != 0) {
        // Part of the secret may already be in the string, so it is cleared before the exception
        // leaves.
        WipeBytes(&line[0], line.size());
        throw SystemError(std::string("cannot read it: ") + std::strerror(readError));
    }
    return line;
}

std::string FirstLineOfCommandOutput(const std::string& command, size_t limit) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw SystemError("cannot make a pipe: " + ErrnoText());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 gives the child a standard output without O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::string shell = "/bin/sh";
    std::string option = "-c";
    std::string text = command;
    char* argv[] = {&shell[0], &option[0], &text[0], nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself and need not set errno. The strings in argv are
    // writable copies because its parameter type wants non-const pointers.
    const int spawned = ::posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        throw SystemError(std::string("cannot start /bin/sh: ") + std::strerror(spawned));
    }
    int readError = 0;
    // Reading to the end works only because this process has closed its own writing end; otherwise
    // the end of the output would never come.
    std::string line = ReadLineFrom(output[0], limit, true, readError);
    ::close(output[0]);
    int status = 0;
    // The child is reaped even after a read error, so no zombie remains. Waiting comes after the
    // draining, since a command blocked on a full pipe would not exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (readError != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        WipeBytes(&line[0], line.size());
        if (readError != 0)
            throw SystemError(std::string("cannot read its output: ") + std::strerror(readError));
        if (WIFSIGNALED(status)) {
            throw SystemError("it was ended by signal " + std::to_string(WTERMSIG(status)));
        }
        // The shell's own failures end here too: a command it cannot find gives status 127.
        throw SystemError("it ended with status " + std::to_string(WEXITSTATUS(status)));
    }
    return line;
}

// A process that is not dumpable also cannot be attached to with ptrace by ordinary processes of
// the same user.
void DisableCoreDumps() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

namespace {

// A file in `directory` whose name is removed at once; -1 when it cannot be made.
int UnlinkedFileIn(const std::string& directory) {
    std::string pattern = directory + "/zqmail-log-XXXXXX";
    // mkostemp replaces the six X in place, so `pattern` must be writable and holds the real name
    // for unlink.
    const int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    // The descriptor keeps the file, /proc/self/fd reaches it.
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

// A memory file first: it needs no directory at all. Then TMPDIR, then /tmp,
// so that an unusable TMPDIR does not stop the mail.
PrivateFile::PrivateFile() {
    Descriptor = ::memfd_create("zqmail-log", MFD_CLOEXEC);
    const char* directory = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the file would be tried in the root directory.
    if (Descriptor < 0 && directory != nullptr && *directory != '\0') {
        Descriptor = UnlinkedFileIn(directory);
    }
    if (Descriptor < 0) Descriptor = UnlinkedFileIn("/tmp");
    if (Descriptor < 0) throw SystemError("cannot make a temporary file: " + ErrnoText());
    // Descriptor 5 gives "/proc/self/fd/5". The name works only inside this process and only while
    // the descriptor is open.
    Name = "/proc/self/fd/" + std::to_string(Descriptor);
}

PrivateFile::~PrivateFile() { ::close(Descriptor); }

std::string PrivateFile::ReadAll() const {
    std::string text;
    char chunk[8192];
    off_t offset = 0;
    for (;;) {
        // Reading at an explicit offset returns the whole text on every call, whatever the
        // descriptor's position. A read error ends the loop with the text gathered so far.
        const ssize_t got = ::pread(Descriptor, chunk, sizeof chunk, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
        offset += got;
    }
    return text;
}

}  // namespace zqmail

namespace zqmail {

void WipeBytes(void* data, size_t size) {
    if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

std::u16string ConvertToUtf16(const std::string& bytes, const std::string& charset) {
    // Naming the byte order keeps iconv from putting a byte order mark in front of the text.
    iconv_t converter = iconv_open("UTF-16LE", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw SystemError("the character set \"" + charset + "\" is not known here");
    }
    // At most two UTF-16 units per input octet, and room for a final shift.
    std::u16string wide(bytes.size() * 2 + 4, u'\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* out = reinterpret_cast<char*>(&wide[0]);
    size_t outLeft = wide.size() * sizeof(char16_t);
    const size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
    // iconv stops at the first octet it cannot convert, so the count is zero-based: two good
    // octets and a bad one give 3 - 1 = 2. A sequence cut off at the end of the body fails in the
    // same way.
    const size_t offset = bytes.size() - inLeft;
    iconv_close(converter);
    if (done == static_cast<size_t>(-1)) {
        throw SystemError("octet " + std::to_string(offset) + " of the body is not " + charset);
    }
    // Three ASCII octets get a buffer of 10 units, or 20 bytes; 6 are written and 14 left, so 10 -
    // 7 = 3 units remain.
    wide.resize(wide.size() - outLeft / sizeof(char16_t));
    return wide;
}

}  // namespace zqmail
