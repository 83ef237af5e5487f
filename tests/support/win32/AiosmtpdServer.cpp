// SPDX-License-Identifier: MIT
// The aiosmtpd server from a Windows program under Wine. Wine runs a Linux
// program that CreateProcessW names, but hands it no usable handle: the
// process handle cannot be waited for and no pipe reaches the child. So the
// server is told through files in its directory of records: it writes its
// port and process id to a port file, runs while this program holds a lock
// on a lock file (Wine shows the locks of Windows programs to Linux ones as
// POSIX locks, and lets go of them when a program ends, however it ends), and
// writes its log to a file. Paths go to Python as Linux paths, translated by
// Wine's own wine_get_unix_file_name; on a Windows without Wine the server
// cannot run, and a case that asks for it is skipped.
#include "support/AiosmtpdServer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/AiosmtpdRecords.h"

namespace zqtest {
namespace {

using UnixFileName = char*(CDECL*)(LPCWSTR dosName);
using DosFileName = WCHAR*(CDECL*)(const char* unixName);

// Wine's exports of kernel32 that translate paths; null on a Windows without Wine.
template <typename Function>
Function WineExport(const char* name) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32
               ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)))
               : nullptr;
}

std::wstring Widen(const std::string& text, UINT codePage) {
    if (text.empty()) return std::wstring();
    const int units =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    return wide;
}

// `path` of this program (the C library's narrow paths are in the ANSI code
// page) as Wine shows it to Linux programs; empty when Wine cannot say.
std::string UnixPath(const std::string& path) {
    static const UnixFileName translate = WineExport<UnixFileName>("wine_get_unix_file_name");
    if (!translate) return std::string();
    char* unix = translate(Widen(path, CP_ACP).c_str());
    if (!unix) return std::string();
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// The Linux path `path` as a path of this program.
std::wstring DosPath(const std::string& path) {
    static const DosFileName translate = WineExport<DosFileName>("wine_get_dos_file_name");
    if (!translate) return std::wstring();
    WCHAR* dos = translate(path.c_str());
    if (!dos) return std::wstring();
    std::wstring result = dos;
    HeapFree(GetProcessHeap(), 0, dos);
    return result;
}

// One argument of a command line, quoted as the C runtime (and Wine, for a
// Linux program) splits it: backslashes are literal unless a quote follows.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// Starts the Linux program of `args` (UTF-8) and lets it go: under Wine there
// is nothing to wait for.
bool StartLinuxProgram(const std::vector<std::string>& args) {
    std::wstring line;
    for (const std::string& arg : args) {
        line += (line.empty() ? L"" : L" ") + Quoted(Widen(arg, CP_UTF8));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started)) {
        return false;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

// A case that needs the server ends here as skipped, with the reason: the
// skip is recorded, and the exception that Google Test takes for an outcome
// already reported leaves the case's body.
[[noreturn]] void SkipTheCase(const std::string& why) {
    [&why] { GTEST_SKIP() << why; }();
    throw ::testing::AssertionException(::testing::TestPartResult(::testing::TestPartResult::kSkip,
                                                                  __FILE__, __LINE__, why.c_str()));
}

}  // namespace

namespace aiosmtpd {

std::string PythonPath(const std::string& path) {
    const std::string unix = UnixPath(path);
    if (unix.empty()) throw std::runtime_error("aiosmtpd: no Linux path for " + path);
    return unix;
}

}  // namespace aiosmtpd

std::string AiosmtpdUnavailableReason() {
    return WineExport<UnixFileName>("wine_get_unix_file_name")
               ? std::string()
               : "aiosmtpd runs only on Linux and under Wine";
}

class AiosmtpdServer::Process {
public:
    Process(std::vector<std::string> args, const std::string& directory)
        : portFile_(directory + "/port.txt") {
        const std::string lockFile = directory + "/running.lock";
        lock_ = CreateFileW(Widen(lockFile, CP_ACP).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED whole{};
        if (lock_ == INVALID_HANDLE_VALUE ||
            !LockFileEx(lock_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                        &whole)) {
            Release();
            throw std::runtime_error("aiosmtpd: cannot lock " + lockFile);
        }
        args.insert(args.end(), {"--port-file", aiosmtpd::PythonPath(portFile_), "--watch-lock",
                                 aiosmtpd::PythonPath(lockFile), "--log",
                                 aiosmtpd::PythonPath(aiosmtpd::LogFile(directory))});
        if (!StartLinuxProgram(args)) {
            Release();
            throw std::runtime_error("aiosmtpd: CreateProcessW failed with error " +
                                     std::to_string(GetLastError()));
        }
        if (!AwaitPortFile()) {
            Stop();
            throw std::runtime_error("aiosmtpd did not start: " +
                                     aiosmtpd::ReadWholeFile(aiosmtpd::LogFile(directory)));
        }
    }
    ~Process() { Stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    uint16_t Port() const { return port_; }

    // The server's Linux process is there and not yet a zombie ("Z" follows
    // the name in /proc/PID/stat).
    bool Running() const {
        if (pid_ <= 0) return false;
        const std::wstring stat = DosPath("/proc/" + std::to_string(pid_) + "/stat");
        const std::string fields = aiosmtpd::ReadWholeFile(Narrow(stat));
        const size_t name = fields.rfind(')');
        return name != std::string::npos && fields.compare(name, 3, ") Z") != 0;
    }

private:
    // The C runtime's narrow paths are in the ANSI code page.
    static std::string Narrow(const std::wstring& wide) {
        if (wide.empty()) return std::string();
        const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                              nullptr, 0, nullptr, nullptr);
        std::string narrow(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &narrow[0],
                            bytes, nullptr, nullptr);
        return narrow;
    }

    // The port file holds "PORT <n>" and "PID <n>" once the server listens
    // (written whole, by a rename).
    bool AwaitPortFile() {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(aiosmtpd::kStartWaitMilliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = aiosmtpd::ReadWholeFile(portFile_);
            const size_t pid = text.find("\nPID ");
            if (text.compare(0, 5, "PORT ") == 0 && pid != std::string::npos) {
                port_ = static_cast<uint16_t>(std::strtoul(text.c_str() + 5, nullptr, 10));
                pid_ = std::strtol(text.c_str() + pid + 5, nullptr, 10);
                return port_ != 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void Release() noexcept {
        if (lock_ != INVALID_HANDLE_VALUE) CloseHandle(lock_);
        lock_ = INVALID_HANDLE_VALUE;
    }

    // Letting go of the lock stops the server; one that does not stop in
    // time is killed with Linux's kill.
    void Stop() noexcept {
        Release();
        if (pid_ <= 0 || AwaitExit()) return;
        try {
            StartLinuxProgram({"/bin/kill", "-KILL", std::to_string(pid_)});
        } catch (...) {
        }
        AwaitExit();
    }

    bool AwaitExit() const noexcept {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(aiosmtpd::kStopWaitMilliseconds);
        try {
            while (Running()) {
                if (std::chrono::steady_clock::now() >= deadline) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } catch (...) {
            return false;
        }
        return true;
    }

    std::string portFile_;
    HANDLE lock_ = INVALID_HANDLE_VALUE;
    long pid_ = -1;
    uint16_t port_ = 0;
};

AiosmtpdServer::AiosmtpdServer(AiosmtpdOptions options) : options_(std::move(options)) {
    const std::string unavailable = AiosmtpdUnavailableReason();
    if (!unavailable.empty()) SkipTheCase(unavailable);
    directory_ = aiosmtpd::MakeRecordDirectory();
    try {
        process_ = std::make_unique<Process>(Arguments(), directory_);
    } catch (...) {
        aiosmtpd::RemoveRecordDirectory(directory_);
        throw;
    }
    port_ = process_->Port();
}

AiosmtpdServer::~AiosmtpdServer() {
    process_.reset();
    aiosmtpd::RemoveRecordDirectory(directory_);
}

bool AiosmtpdServer::Running() const { return process_ && process_->Running(); }

}  // namespace zqtest
