// SPDX-License-Identifier: MIT
// The aiosmtpd server from a Windows program under Wine. Wine runs a Linux
// program that CreateProcessW names, but hands it no usable handle: the
// process handle cannot be waited for and no pipe reaches the child. So the
// server is told through files in its directory of records and a connection:
// it writes its port, its process id and a control port to a port file, runs
// while this program's connection to the control port is open (it closes when
// this program ends, however it ends), and writes its log to a file. Paths
// go to Python as Linux paths, translated by Wine's own
// wine_get_unix_file_name; on a Windows without Wine the server cannot run,
// and a case that asks for it is skipped.

// Winsock 2 before windows.h, which would bring the old winsock.h: the
// order matters, so the formatter keeps it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include "support/AiosmtpdServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/AiosmtpdRecords.h"
#include "support/win32/CommandLineText.h"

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

// `path` of this program (the C library's narrow paths are in the ANSI code
// page) as Wine shows it to Linux programs; empty when Wine cannot say.
std::string UnixPath(const std::string& path) {
    static const UnixFileName translate = WineExport<UnixFileName>("wine_get_unix_file_name");
    if (!translate) return std::string();
    char* unixPath = translate(win32::Widen(path, CP_ACP).c_str());
    if (!unixPath) return std::string();
    std::string result = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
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

// Starts the Linux program of `args` (UTF-8) and lets it go: under Wine there
// is nothing to wait for.
bool StartLinuxProgram(const std::vector<std::string>& args) {
    std::wstring line = win32::CommandLine(args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started)) {
        return false;
    }
    // The handles Wine returns for a Linux program are not handles of it (a
    // wait on them fails), and the values may already name other objects of
    // this program: they are left alone, never closed.
    return true;
}

// A connection to 127.0.0.1:`port`, not inherited by child processes;
// INVALID_SOCKET when none can be made.
SOCKET ConnectLoopback(uint16_t port) {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return INVALID_SOCKET;
    const SOCKET s =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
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
    const std::string unixPath = UnixPath(path);
    if (unixPath.empty()) throw std::runtime_error("aiosmtpd: no Linux path for " + path);
    return unixPath;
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
        args.insert(args.end(),
                    {"--port-file", aiosmtpd::PythonPath(portFile_), "--watch-connection", "--log",
                     aiosmtpd::PythonPath(aiosmtpd::LogFile(directory))});
        if (!StartLinuxProgram(args)) {
            throw std::runtime_error("aiosmtpd: CreateProcessW failed with error " +
                                     std::to_string(GetLastError()));
        }
        if (!AwaitPortFile() || (control_ = ConnectLoopback(controlPort_)) == INVALID_SOCKET) {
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
        const std::string fields = aiosmtpd::ReadWholeFile(win32::Narrow(stat, CP_ACP));
        const size_t name = fields.rfind(')');
        return name != std::string::npos && fields.compare(name, 3, ") Z") != 0;
    }

private:
    // The port file holds "PORT <n>", "PID <n>" and "CONTROL <n>" once the
    // server listens (written whole, by a rename).
    bool AwaitPortFile() {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(aiosmtpd::kStartWaitMilliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = aiosmtpd::ReadWholeFile(portFile_);
            const size_t pid = text.find("\nPID ");
            const size_t control = text.find("\nCONTROL ");
            if (text.compare(0, 5, "PORT ") == 0 && pid != std::string::npos &&
                control != std::string::npos) {
                port_ = static_cast<uint16_t>(std::strtoul(text.c_str() + 5, nullptr, 10));
                pid_ = std::strtol(text.c_str() + pid + 5, nullptr, 10);
                controlPort_ =
                    static_cast<uint16_t>(std::strtoul(text.c_str() + control + 9, nullptr, 10));
                return port_ != 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Closing the control connection stops the server; one that does not
    // stop in time is killed with Linux's kill.
    void Stop() noexcept {
        if (control_ != INVALID_SOCKET) closesocket(control_);
        control_ = INVALID_SOCKET;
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
    SOCKET control_ = INVALID_SOCKET;
    long pid_ = -1;
    uint16_t port_ = 0;
    uint16_t controlPort_ = 0;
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
