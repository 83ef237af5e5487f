// SPDX-License-Identifier: MIT
// The aiosmtpd server as a POSIX child process: its standard input is a pipe
// from this program (the server stops when the pipe closes, so it never
// outlives a crashed test), its first line of output tells the port, and it
// is stopped with SIGTERM (SIGKILL when that is not enough).
#include "support/AiosmtpdServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/AiosmtpdRecords.h"

// Building an AiosmtpdServer makes a record directory and then a Process, whose constructor spawns
// the child and blocks until the port line arrives or the wait runs out. From then on the Process
// owns the pid and the write end of the child's stdin. Running and Stop share exited_, which says
// the child needs no more waiting for, so that a reaped pid is not signalled. Tear-down stops the
// process first and removes its directory after.
extern char** environ;

namespace zqtest {

namespace aiosmtpd {

std::string PythonPath(const std::string& path) { return path; }

}  // namespace aiosmtpd

std::string AiosmtpdUnavailableReason() { return std::string(); }

class AiosmtpdServer::Process {
public:
    // The arguments come by value because posix_spawn wants mutable char pointers: argv points
    // into these strings, so they must not change before the spawn. The first one must be a path,
    // as posix_spawn does not search PATH.
    Process(std::vector<std::string> args, const std::string& directory) {
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);

        int input[2];
        int output[2];
        // Close-on-exec keeps the original descriptors out of the child, while the dup2 copies
        // lose the flag and survive. A child that inherited the write end of its own stdin would
        // never see that pipe close.
        if (pipe2(input, O_CLOEXEC) != 0) {
            throw std::runtime_error("aiosmtpd: pipe failed");
        }
        if (pipe2(output, O_CLOEXEC) != 0) {
            close(input[0]);
            close(input[1]);
            throw std::runtime_error("aiosmtpd: pipe failed");
        }
        const std::string logPath = aiosmtpd::LogFile(directory);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        // With this copy of the write end closed, a child that dies early gives ReadPort an end of
        // file at once instead of the full wait.
        close(output[1]);
        stdinFd_ = input[1];
        if (spawned != 0) {
            // The pid is unspecified after a failed spawn, so it is reset and Stop only closes the
            // pipe. The call must be explicit, since no destructor runs when a constructor throws.
            pid_ = -1;
            close(output[0]);
            Stop();
            throw std::runtime_error(std::string("aiosmtpd: posix_spawn: ") +
                                     std::strerror(spawned));
        }
        port_ = ReadPort(output[0]);
        close(output[0]);
        if (port_ == 0) {
            // The child is stopped before its log is read, so the message holds what it wrote up
            // to its end.
            Stop();
            throw std::runtime_error("aiosmtpd did not start: " + aiosmtpd::ReadWholeFile(logPath));
        }
    }
    ~Process() { Stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    uint16_t Port() const { return port_; }

    bool Running() const {
        if (pid_ <= 0 || exited_) {
            return false;
        }
        int status = 0;
        // Zero means still running. Any other result marks the child as gone, and a successful
        // wait has also reaped it, after which the system may reuse the pid.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            return true;
        }
        exited_ = true;
        return false;
    }

private:
    // The first line of the server's output is "PORT <n>" once it listens; 0
    // when no such line comes in time.
    static uint16_t ReadPort(int output) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(aiosmtpd::kStartWaitMilliseconds);
        // A read may bring part of the line, such as "PO" and then "RT 2525\n", so chunks are
        // joined until a newline. The time left is worked out anew on each pass, so interrupted
        // polls do not extend the deadline.
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                break;
            }
            pollfd ready{output, POLLIN, 0};
            const int polled = poll(&ready, 1, static_cast<int>(left));
            if (polled < 0 && errno == EINTR) {
                continue;
            }
            if (polled <= 0) {
                break;
            }
            char chunk[128];
            const ssize_t got = read(output, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            line.append(chunk, static_cast<size_t>(got));
        }
        if (line.compare(0, 5, "PORT ") != 0) {
            return 0;
        }
        // "PORT 2525\n" gives 2525, as parsing stops at the newline; text without digits gives 0,
        // which the constructor takes as a failed start.
        return static_cast<uint16_t>(std::strtoul(line.c_str() + 5, nullptr, 10));
    }

    // May be called repeatedly: a closed descriptor is marked -1 and a finished child is left
    // alone.
    void Stop() noexcept {
        if (stdinFd_ >= 0) {
            close(stdinFd_);
            stdinFd_ = -1;
        }
        if (pid_ <= 0 || exited_) {
            return;
        }
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(aiosmtpd::kStopWaitMilliseconds);
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR)) {
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                // SIGKILL cannot be caught, so this wait may block; it reaps the child, which
                // would otherwise stay a zombie.
                while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        exited_ = true;
    }

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    uint16_t port_ = 0;
    mutable bool exited_ = false;
};

AiosmtpdServer::AiosmtpdServer(AiosmtpdOptions options) : options_(std::move(options)) {
    directory_ = aiosmtpd::MakeRecordDirectory();
    try {
        process_ = std::make_unique<Process>(Arguments(), directory_);
    } catch (...) {
        // The destructor will not run after a throw here, so the directory is removed by hand.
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
