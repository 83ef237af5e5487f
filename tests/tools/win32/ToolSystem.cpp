// SPDX-License-Identifier: MIT
// zqmail.exe as a Windows child process: CreateProcessW with its standard
// streams on files, waited for on its process handle. The program writes its
// output in text mode (CR LF line ends), which is read back the same way.
#include "tools/ToolSystem.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/win32/CommandLineText.h"
#include "tools/ToolProcess.h"

namespace tooltest {
namespace {

using zqtest::win32::Widen;

// A file handle the child inherits as one of its standard streams.
class InheritedFile {
public:
    InheritedFile(const std::string& path, bool write) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        handle_ =
            CreateFileW(Widen(path, CP_ACP).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    }
    ~InheritedFile() { CloseHandle(handle_); }
    InheritedFile(const InheritedFile&) = delete;
    InheritedFile& operator=(const InheritedFile&) = delete;

    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// The environment block of CreateProcessW: "NAME=value" entries sorted by
// name, as Windows keeps them, each ended by a NUL, and one NUL more.
std::wstring EnvironmentBlock(std::vector<std::string> environment) {
    std::sort(environment.begin(), environment.end(),
              [](const std::string& a, const std::string& b) {
                  return _stricmp(a.c_str(), b.c_str()) < 0;
              });
    std::wstring block;
    for (const std::string& entry : environment) {
        block += Widen(entry, CP_UTF8);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

}  // namespace

void StopProcess(int pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return;
    TerminateProcess(process, 1);
    CloseHandle(process);
}

bool ShowsProcessEnvironment() { return false; }

// ERROR_PATH_NOT_FOUND.
std::string MissingDirectoryText() { return "error 3"; }

std::string PrintFileCommand(const std::string& path) { return "type \"" + path + "\""; }

std::string SilentCommand() { return "exit 0"; }

namespace native {

// A Windows program needs its system directories (SystemRoot: Windows
// Sockets and the cryptographic providers; COMSPEC: the shell) and a PATH.
std::vector<std::string> BaseEnvironment() {
    std::vector<std::string> base;
    for (const char* name :
         {"SystemRoot", "SystemDrive", "windir", "COMSPEC", "PATH", "TEMP", "TMP"}) {
        if (const char* value = std::getenv(name)) base.push_back(std::string(name) + "=" + value);
    }
    return base;
}

int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               const std::string& inPath, const std::string& outPath, const std::string& errPath,
               const std::function<void(int pid)>& whileRunning) {
    std::vector<std::string> argv = {ZQMAIL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring line = zqtest::win32::CommandLine(argv);
    std::wstring block = EnvironmentBlock(environment);

    const InheritedFile input(inPath, false);
    const InheritedFile output(outPath, true);
    const InheritedFile error(errPath, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = output.Get();
    startup.hStdError = error.Get();
    PROCESS_INFORMATION started{};
    // No console at all: the program finds no terminal to ask, as in a
    // session of its own on POSIX.
    if (!CreateProcessW(Widen(ZQMAIL_PATH, CP_UTF8).c_str(), &line[0], nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, &block[0], nullptr, &startup,
                        &started)) {
        throw std::runtime_error("cannot start " + argv[0] + ": error " +
                                 std::to_string(GetLastError()));
    }
    CloseHandle(started.hThread);
    if (whileRunning) whileRunning(static_cast<int>(started.dwProcessId));
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    const bool exited = GetExitCodeProcess(started.hProcess, &code) != 0;
    CloseHandle(started.hProcess);
    // An exception code (0xC0000005 and the like) is no exit.
    return exited && code < 0xC0000000u ? static_cast<int>(code) : -1;
}

std::string ReadOutput(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace native
}  // namespace tooltest
